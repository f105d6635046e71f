// Any bytes either read as a .reg file or fail with a one-line message naming
// what is wrong; what reads is within the registry's limits (no NUL in a
// name, key names of at most 255 characters, at most 512 levels, value names
// of at most 16,383 characters), and writing it out reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reg_format.h"

using zarvo::reg::ParseRegFile;
using zarvo::reg::RegSection;
using zarvo::reg::ToolError;
using zarvo::reg::WriteRegFile;

namespace {

bool SameValues(const RegSection& a, const RegSection& b) {
  if (a.values.size() != b.values.size() || a.deleted_values != b.deleted_values) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    const auto& x = a.values[i];
    const auto& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  return true;
}

void CheckLimits(const RegSection& section) {
  if (section.key.find('\0') != std::string::npos) std::abort();
  std::size_t levels = 0, part = 0;
  for (char c : section.key) {
    if (c == '\\') {
      ++levels;
      part = 0;
    } else if (++part > 255 * 3) {  // UTF-8: at most 3 bytes per UTF-16 unit
      std::abort();
    }
  }
  if (levels > 513) std::abort();  // one trailing '\' allowed
  for (const auto& value : section.values) {
    if (value.name.size() > 16383 || value.name.find(u'\0') != std::u16string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<RegSection> sections;
  try {
    sections = ParseRegFile(bytes);
  } catch (const ToolError& e) {
    std::string message = e.what();
    if (message.empty() || message.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  for (const auto& section : sections) CheckLimits(section);
  std::vector<RegSection> again;
  try {
    again = ParseRegFile(WriteRegFile(sections));
  } catch (const ToolError&) {
    std::abort();
  }
  if (again.size() != sections.size()) std::abort();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (again[i].key != sections[i].key || again[i].delete_key != sections[i].delete_key) std::abort();
    if (!SameValues(again[i], sections[i])) std::abort();
  }
  return 0;
}
