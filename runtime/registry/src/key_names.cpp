#include "key_names.h"

#include <cstring>

#include "base/win_error.h"
#include "reg_error.h"

namespace zarvo::registry {

namespace {

char16_t FoldChar(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (c == 0x178) return 0xFF;
  // Latin Extended-A pairs: upper case at even code points in 0x100-0x137
  // and 0x14A-0x177, at odd ones in 0x139-0x148 and 0x179-0x17E.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c | 1);
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

}  // namespace

std::u16string Fold(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) c = FoldChar(c);
  return out;
}

std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  if (path.empty()) return parts;
  if (path.front() == u'\\') Fail(ERROR_BAD_PATHNAME);
  if (path.back() == u'\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? path.npos : end - start);
    if (part.empty() || part.size() > kMaxKeyNameChars) Fail(ERROR_INVALID_PARAMETER);
    parts.push_back(part);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

void CheckValueName(std::u16string_view name) {
  if (name.size() > kMaxValueNameChars) Fail(ERROR_INVALID_PARAMETER);
}

std::u16string FromBytes(std::span<const std::uint8_t> bytes) {
  std::u16string s(bytes.size() / sizeof(char16_t), u'\0');
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * sizeof(char16_t));
  return s;
}

}  // namespace zarvo::registry
