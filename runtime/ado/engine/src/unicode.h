// UTF-8 <-> UTF-16 for units that cannot include the platform type headers
// (the ODBC headers declare the same platform names differently).
#pragma once

#include <string>
#include <string_view>

namespace zarvo::ado::engine {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace zarvo::ado::engine
