// Connection strings as the client handles them: read from where a secret
// may come from, and shown with their passwords masked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo::tool {

// `connection_string` with the value of every Password= or Pwd= pair (any
// letter case, quoted or not) replaced by "****"; everything else as given.
std::string MaskedPasswords(std::string_view connection_string);

// A connection string from `file` (its whole content less one trailing
// newline; "-" is standard input), else from standard input when it is not
// a terminal, else from a prompt on the terminal with echo off. Throws
// UsageError when it cannot be read or is empty.
std::string ReadConnectionString(const std::optional<std::string>& file);

}  // namespace zarvo::tool
