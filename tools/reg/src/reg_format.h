// Text forms of registry data for the reg tool: type names, the data column
// of `reg query`, the /d argument of `reg add`, and the .reg file format
// ("Windows Registry Editor Version 5.00", UTF-8).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "registry/registry.h"

namespace zarvo::reg {

// A failure the tool reports as one line on standard error, exit status 1.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct RegValue {
  std::u16string name;  // empty: the default value
  DWORD type = REG_SZ;
  std::vector<std::uint8_t> data;
};

// "REG_SZ" for REG_SZ, ...; "REG_0x1234" for types without a name.
std::string TypeName(DWORD type);
// The type named `name` (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD,
// REG_BINARY, REG_MULTI_SZ, REG_NONE), case-insensitive; nullopt otherwise.
std::optional<DWORD> ParseTypeName(const std::string& name);

// The data column of `reg query`, UTF-8: strings as they are, numbers as
// 0x..., multi-strings joined with "\0", binary as upper-case hex digits.
std::string FormatData(DWORD type, const std::vector<std::uint8_t>& data);

// The bytes `reg add /t type /d text` stores. `separator` splits
// REG_MULTI_SZ items ("\0" when not given). Raises ToolError for data that
// do not fit the type.
std::vector<std::uint8_t> ParseData(DWORD type, const std::string& text, const std::string& separator);

// .reg files.
struct RegSection {
  std::string key;  // full path, root spelled out, UTF-8
  bool delete_key = false;
  std::vector<RegValue> values;
  std::vector<std::u16string> deleted_values;
};

// Writes the header and the sections.
std::string WriteRegFile(const std::vector<RegSection>& sections);
// Parses a whole file (UTF-8, with or without BOM, or UTF-16LE with BOM).
// Raises ToolError naming the line for anything it cannot read.
std::vector<RegSection> ParseRegFile(const std::string& bytes);

std::vector<std::uint8_t> WideBytes(const std::u16string& text, bool terminate);

}  // namespace zarvo::reg
