// Compiles interface-definition source (a MIDL-like subset) into LibraryData.
//
// Supported, inside one `library` block: importlib("file"), interface
// (plain, [dual], [oleautomation]) with a base, dispinterface (properties:
// and methods: sections), coclass with [default]/[source]/[restricted]
// members, enum and typedef'd enum with [uuid], typedef aliases, forward
// declarations. Outside the library: import "...", cpp_quote(...) and
// preprocessor lines are skipped. Comments are // and /* */.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "typelib/library_data.h"

namespace zarvo::tlbc {

// A compile error with its place: "file:line: message".
class CompileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Finds and loads libraries named by importlib: a compiled .tlb, or the
// interface-definition source of the same stem (compiled on the spot), in
// the search directories.
class ImportResolver {
 public:
  explicit ImportResolver(std::vector<std::filesystem::path> search_dirs) : dirs_(std::move(search_dirs)) {}

  // The library `file` names; throws CompileError when none is found.
  const automation::typelib::LibraryData& Load(const std::string& file);

 private:
  std::vector<std::filesystem::path> dirs_;
  std::map<std::string, std::unique_ptr<automation::typelib::LibraryData>> loaded_;
  std::vector<std::string> loading_;  // cycle detection
};

struct CompileOptions {
  SYSKIND syskind = SYS_WIN64;
};

// Compiles the source text `text` read from `file_name` (for messages).
automation::typelib::LibraryData Compile(const std::string& text, const std::string& file_name,
                                         ImportResolver& imports, const CompileOptions& options);

// The libraries a compiled library imports, in its import order (the same
// ImportResolver answers them from its cache).
std::vector<const automation::typelib::LibraryData*> ImportedLibraries(const automation::typelib::LibraryData& lib,
                                                                       ImportResolver& imports);

}  // namespace zarvo::tlbc
