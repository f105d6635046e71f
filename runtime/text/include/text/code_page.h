// Conversion between wide text (UTF-16), UTF-8 and the ANSI code page.
//
// The ANSI code page of every thread is Windows-1252: bytes 0x00-0x7F and
// 0xA0-0xFF are the Unicode characters of the same value, 27 of the bytes
// 0x80-0x9F map to typographic characters (0x80 is the euro sign), and the
// five bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the C1 control
// characters of the same value, so that 8-bit-to-wide is exact and total.
// Wide-to-8-bit maps a character that has no byte to the default
// character '?' (one '?' per code point; a surrogate pair is one code point).
// Embedded NULs convert like any other character.
#pragma once

#include <string>
#include <string_view>

#include "base/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define ZARVO_CP_WINDOWS_1252 1252

extern "C" {
// The ANSI code page identifier: always 1252.
UINT GetACP();

// The platform's calls, with their documented contract:
// - source length -1 means NUL-terminated, and the terminator is converted
//   (and counted) too; 0 is ERROR_INVALID_PARAMETER;
// - a destination size of 0 asks for the size needed and writes nothing;
// - a destination too small returns 0 with ERROR_INSUFFICIENT_BUFFER;
// - code pages other than CP_ACP, CP_OEMCP, CP_THREAD_ACP, 1252 and CP_UTF8
//   return 0 with ERROR_INVALID_PARAMETER; flags are accepted and ignored.
// Returns the number of units written (or needed); 0 on failure, with the
// reason in GetLastError().
// UTF-8 input that is not well formed converts to U+FFFD per bad sequence;
// lone surrogates convert to UTF-8 as U+FFFD. `used_default` (may be null)
// is set when a '?' stood in for a character; `default_char` must be null
// for CP_UTF8, else it replaces '?' with its first byte.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH source, int source_bytes, LPWSTR target,
                        int target_chars);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH source, int source_chars, LPSTR target,
                        int target_bytes, LPCCH default_char, LPBOOL used_default);
}

namespace zarvo::text {

// Whole-string forms of the conversions above, for the runtime's own use.
// None of them throws on content; each allocates its result.
std::string WideToAnsi(std::u16string_view wide);
std::u16string AnsiToWide(std::string_view ansi);
std::string WideToUtf8(std::u16string_view wide);
std::u16string Utf8ToWide(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace zarvo::text
