// The parser of interface-definition source: the library block read into
// LibraryData, with type references still unresolved (see layout.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "idl_compiler.h"
#include "typelib/library_data.h"

namespace zarvo::tlbc {

// A library as read: references name their types (TypeRef::name) but are
// not yet resolved, slots and default DISPIDs are not yet assigned.
struct ParsedLibrary {
  automation::typelib::LibraryData lib;
  std::vector<const automation::typelib::LibraryData*> imported;  // in import order
  std::vector<int> ref_lines;                                      // where each reference was written
  std::map<std::string, std::size_t> type_by_name;                 // this library's types
  int last_line = 0;                                               // for messages about the whole library
};

// Reads `text` (from `file`, for messages). Imported libraries are loaded
// through `imports` as importlib names them. Throws CompileError with the
// place of the first fault.
ParsedLibrary ParseLibrarySource(const std::string& text, const std::string& file, ImportResolver& imports,
                                 const CompileOptions& options);

}  // namespace zarvo::tlbc
