#include "text/code_page.h"

#include <array>
#include <cstring>
#include <optional>

#include "base/last_error.h"
#include "base/win_error.h"

namespace {

// Windows-1252 bytes 0x80-0x9F. The five undefined bytes map to the C1
// control of the same value so that 8-bit text survives a round trip.
constexpr std::array<char16_t, 32> kHighControlRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t AnsiByteToWide(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControlRange[byte - 0x80];
  return byte;
}

std::optional<unsigned char> WideToAnsiByte(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) return static_cast<unsigned char>(code_point);
  for (std::size_t i = 0; i < kHighControlRange.size(); ++i) {
    if (kHighControlRange[i] == code_point) return static_cast<unsigned char>(0x80 + i);
  }
  return std::nullopt;
}

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Walks UTF-16 one code point at a time; a lone surrogate is its own unit.
template <typename Visit>
void ForEachCodePoint(std::u16string_view wide, Visit&& visit) {
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char16_t c = wide[i];
    if (IsHighSurrogate(c) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
      visit(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (wide[i + 1] - 0xDC00), false);
      ++i;
    } else {
      visit(static_cast<char32_t>(c), IsHighSurrogate(c) || IsLowSurrogate(c));
    }
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one UTF-8 sequence at `i`, advancing it; ill-formed input
// (overlong, surrogate, out of range, truncated) yields U+FFFD for the
// maximal bad prefix, as the Unicode standard recommends.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (byte(i) & 0xC0) != 0x80) return kReplacement;
    char32_t next = (cp << 6) | (byte(i) & 0x3F);
    // Overlong, surrogate and out-of-range forms show in the second byte; it
    // is then left unconsumed, so it starts a sequence of its own.
    if (k == 0 && extra >= 2) {
      char32_t upper_bits = next << (6 * (extra - 1));
      if (upper_bits < min || upper_bits > 0x10FFFF || (upper_bits >= 0xD800 && upper_bits <= 0xDFFF)) {
        return kReplacement;
      }
    }
    cp = next;
    ++i;
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

bool IsAnsiCodePage(UINT cp) {
  return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == ZARVO_CP_WINDOWS_1252;
}

// Copies a converted result into the caller's buffer under the platform's
// sizing rules.
template <typename Char>
int Deliver(const std::basic_string<Char>& converted, Char* target, int target_size) {
  if (converted.size() > static_cast<std::size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int needed = static_cast<int>(converted.size());
  if (target_size == 0) return needed;
  if (target == nullptr || target_size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (target_size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(target, converted.data(), converted.size() * sizeof(Char));
  return needed;
}

std::string WideToAnsiWith(std::u16string_view wide, char default_char, bool* used_default) {
  std::string out;
  out.reserve(wide.size());
  ForEachCodePoint(wide, [&](char32_t cp, bool lone_surrogate) {
    auto byte = lone_surrogate ? std::nullopt : WideToAnsiByte(cp);
    if (byte) {
      out.push_back(static_cast<char>(*byte));
    } else {
      out.push_back(default_char);
      if (used_default) *used_default = true;
    }
  });
  return out;
}

}  // namespace

namespace zarvo::text {

std::string WideToAnsi(std::u16string_view wide) { return WideToAnsiWith(wide, '?', nullptr); }

std::u16string AnsiToWide(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (char c : ansi) out.push_back(AnsiByteToWide(static_cast<unsigned char>(c)));
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  ForEachCodePoint(wide, [&](char32_t cp, bool lone_surrogate) { AppendUtf8(out, lone_surrogate ? kReplacement : cp); });
  return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) AppendUtf16(out, DecodeUtf8(utf8, i));
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) { return WideToUtf8(AnsiToWide(ansi)); }
std::string Utf8ToAnsi(std::string_view utf8) { return WideToAnsi(Utf8ToWide(utf8)); }

}  // namespace zarvo::text

extern "C" ZARVO_EXPORT UINT GetACP() { return ZARVO_CP_WINDOWS_1252; }

extern "C" ZARVO_EXPORT int MultiByteToWideChar(UINT code_page, DWORD /*flags*/, LPCCH source, int source_bytes,
                                                LPWSTR target, int target_chars) {
  if (source == nullptr || source_bytes == 0 || source_bytes < -1 ||
      (!IsAnsiCodePage(code_page) && code_page != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t length = source_bytes == -1 ? std::strlen(source) + 1 : static_cast<std::size_t>(source_bytes);
  std::string_view view(source, length);
  std::u16string converted = code_page == CP_UTF8 ? zarvo::text::Utf8ToWide(view) : zarvo::text::AnsiToWide(view);
  return Deliver(converted, target, target_chars);
}

extern "C" ZARVO_EXPORT int WideCharToMultiByte(UINT code_page, DWORD /*flags*/, LPCWCH source, int source_chars,
                                                LPSTR target, int target_bytes, LPCCH default_char,
                                                LPBOOL used_default) {
  if (source == nullptr || source_chars == 0 || source_chars < -1 ||
      (!IsAnsiCodePage(code_page) && code_page != CP_UTF8) ||
      (code_page == CP_UTF8 && (default_char != nullptr || used_default != nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t length = source_chars == -1 ? std::char_traits<char16_t>::length(source) + 1
                                          : static_cast<std::size_t>(source_chars);
  std::u16string_view view(source, length);
  std::string converted;
  if (code_page == CP_UTF8) {
    converted = zarvo::text::WideToUtf8(view);
  } else {
    bool defaulted = false;
    converted = WideToAnsiWith(view, default_char ? *default_char : '?', &defaulted);
    if (used_default) *used_default = defaulted ? TRUE : FALSE;
  }
  return Deliver(converted, target, target_bytes);
}
