// The content of a type library as plain data, and its binary form.
//
// The compiler (tlbc) builds a LibraryData from interface-definition source
// and writes it with Encode; the runtime reads it back with Decode and
// serves it through ITypeLib / ITypeInfo. Both sides compile this one unit,
// so the format has exactly one definition.
//
// Binary form (all integers little-endian):
//   "ZTLB"  u16 format version  u16 reserved  u32 payload size  u32 FNV-1a of payload
//   payload: the library record with its imports, references and types, each
//   record's fields in the order its one field list states (library_data.cpp).
// Strings are u32 byte length + UTF-8. Every count is checked against the
// bytes that remain, and every index against its table, before use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "automation/typeinfo.h"
#include "com/guid.h"

namespace zarvo::automation::typelib {

inline constexpr std::uint16_t kFormatVersion = 1;

// A type as a chain from the outside in: `_Recordset**` is
// {VT_PTR, VT_PTR, VT_USERDEFINED} with `ref` naming _Recordset.
struct TypeSpec {
  std::vector<VARTYPE> chain;
  std::uint32_t ref = 0;  // index into LibraryData::refs when the leaf is VT_USERDEFINED

  VARTYPE leaf() const { return chain.empty() ? VARTYPE(VT_EMPTY) : chain.back(); }
  bool operator==(const TypeSpec&) const = default;
};

// A type description referred to by a TypeSpec or an implemented-interface
// entry: one of this library's types, or one of an imported library's,
// found there by its identifier (or its name when it has none).
struct TypeRef {
  std::int32_t import_index = -1;  // -1: this library
  std::uint32_t type_index = 0;    // this library's type index
  GUID guid{};                     // imported: the type's identifier
  std::string name;                // imported: the type's name
};

// A constant: an enumeration value or a parameter's default value.
struct ConstantValue {
  VARTYPE vt = VT_EMPTY;  // VT_I4, VT_I8, VT_R8, VT_BSTR, VT_BOOL
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};

struct ParamData {
  std::string name;  // may be empty (property-put values)
  TypeSpec type;
  std::uint16_t flags = 0;  // PARAMFLAG_*
  std::optional<ConstantValue> default_value;
};

struct FuncData {
  std::string name;
  MEMBERID memid = MEMBERID_NIL;
  INVOKEKIND invkind = INVOKE_FUNC;
  std::uint16_t flags = 0;  // FUNCFLAG_*
  TypeSpec result;
  std::vector<ParamData> params;
  std::uint16_t vtable_slot = 0;  // interfaces: index in the function table
  std::string help_string;
  std::uint32_t help_context = 0;
};

struct VarData {
  std::string name;
  MEMBERID memid = MEMBERID_NIL;
  VARKIND kind = VAR_CONST;
  std::uint16_t flags = 0;  // VARFLAG_*
  TypeSpec type;
  ConstantValue value;  // VAR_CONST
  std::string help_string;
  std::uint32_t help_context = 0;
};

struct ImplData {
  std::uint32_t ref = 0;  // index into LibraryData::refs
  std::int32_t flags = 0;  // IMPLTYPEFLAG_*
};

struct TypeData {
  std::string name;
  TYPEKIND kind = TKIND_INTERFACE;
  GUID guid{};
  std::uint16_t flags = 0;  // TYPEFLAG_*
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::string help_string;
  std::uint32_t help_context = 0;
  std::vector<ImplData> impls;  // base interface, or a class's interfaces
  std::vector<FuncData> funcs;
  std::vector<VarData> vars;
  TypeSpec alias;                      // TKIND_ALIAS
  std::uint16_t inherited_slots = 0;   // interfaces: slots of all bases
};

struct ImportData {
  std::string file;  // as written in importlib("...")
  GUID libid{};
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
};

struct LibraryData {
  std::string name;
  GUID guid{};
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  LCID lcid = 0;
  SYSKIND syskind = SYS_WIN64;
  std::uint16_t flags = 0;  // LIBFLAG_*
  std::string help_string;
  std::string help_file;
  std::uint32_t help_context = 0;
  std::vector<ImportData> imports;
  std::vector<TypeRef> refs;
  std::vector<TypeData> types;
};

// The binary form of `library`.
std::vector<std::uint8_t> Encode(const LibraryData& library);

// Reads and validates a binary type library. Throws com::HResultError with
// TYPE_E_UNSUPFORMAT (not this format, or a newer version) or
// TYPE_E_INVDATAREAD (truncated, checksum mismatch, or an index or count
// out of range). Never reads outside [data, data + size).
LibraryData Decode(const std::uint8_t* data, std::size_t size);

// True when `data` starts like a binary type library of this format.
bool LooksLikeTypeLibrary(const std::uint8_t* data, std::size_t size);

}  // namespace zarvo::automation::typelib
