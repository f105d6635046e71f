// How the zarvo client prints rows: tab-separated text that reads back
// unambiguously.
#pragma once

#include <string>
#include <string_view>

#include "ado/msado15.h"

namespace zarvo::tool {

// `text` with backslash, tab, newline and carriage return escaped as \\, \t,
// \n and \r.
std::string Escaped(std::string_view text);

// Writes Escaped(text) to standard output.
void PrintEscaped(std::string_view text);

// Writes a line of column names, then one line per row (\N for NULL, binary
// values as \x and hex digits), reading `rows` to its end.
void PrintRows(_Recordset* rows);

}  // namespace zarvo::tool
