#include "value_formats.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace zarvo::ado::engine {
namespace {

// Reads exactly `digits` decimal digits at `pos`.
bool ReadNumber(std::string_view s, std::size_t& pos, std::size_t digits, unsigned& out) {
  if (pos + digits > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  pos += digits;
  out = v;
  return true;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool ReadDate(std::string_view s, std::size_t& pos, Timestamp& t) {
  unsigned y = 0;
  if (!ReadNumber(s, pos, 4, y) || !Expect(s, pos, '-') || !ReadNumber(s, pos, 2, t.month) || !Expect(s, pos, '-') ||
      !ReadNumber(s, pos, 2, t.day))
    return false;
  t.year = static_cast<int>(y);
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31;
}

bool ReadTime(std::string_view s, std::size_t& pos, Timestamp& t) {
  if (!ReadNumber(s, pos, 2, t.hour) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, t.minute)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadNumber(s, pos, 2, t.second)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      std::uint32_t ns = 0;
      std::size_t digits = 0;
      while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        if (digits < 9) ns = ns * 10 + static_cast<std::uint32_t>(s[pos] - '0');
        ++digits;
        ++pos;
      }
      if (digits == 0) return false;
      for (; digits < 9; ++digits) ns *= 10;
      t.nanosecond = ns;
    }
  }
  return t.hour <= 24 && t.minute < 60 && t.second < 61;
}

bool ReadZoneAndEnd(std::string_view s, std::size_t pos) {
  if (pos == s.size()) return true;
  if (s[pos] == 'Z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  ++pos;
  unsigned ignored = 0;
  if (!ReadNumber(s, pos, 2, ignored)) return false;
  while (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadNumber(s, pos, 2, ignored)) return false;
  }
  return pos == s.size();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<Timestamp> ParseIsoDate(std::string_view text) {
  Timestamp t;
  std::size_t pos = 0;
  if (!ReadDate(text, pos, t) || pos != text.size()) return std::nullopt;
  return t;
}

std::optional<Timestamp> ParseIsoTime(std::string_view text) {
  Timestamp t;
  std::size_t pos = 0;
  if (!ReadTime(text, pos, t) || !ReadZoneAndEnd(text, pos)) return std::nullopt;
  return t;
}

std::optional<Timestamp> ParseIsoTimestamp(std::string_view text) {
  Timestamp t;
  std::size_t pos = 0;
  if (!ReadDate(text, pos, t)) return std::nullopt;
  if (pos == text.size()) return t;
  if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
  ++pos;
  if (!ReadTime(text, pos, t) || !ReadZoneAndEnd(text, pos)) return std::nullopt;
  return t;
}

std::optional<std::string> GuidFromText(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  std::string out = "{";
  for (std::size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : HexDigit(text[i]) < 0) return std::nullopt;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  return out + "}";
}

std::optional<std::string> GuidFromBytes(std::span<const std::byte> b) {
  if (b.size() != 16) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Data1..Data3 are little-endian integers; Data4 is a byte string.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    auto v = static_cast<unsigned>(b[static_cast<std::size_t>(kOrder[i])]);
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out + "}";
}

}  // namespace zarvo::ado::engine
