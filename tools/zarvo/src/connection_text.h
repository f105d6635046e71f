// Connection strings as the client handles them: read from where a secret
// may come from, and shown with their passwords masked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo::tool {

// Whether `text` can be a connection string: printable characters only (no
// control characters) and at least one "key=value" sign. The stored
// protection has no integrity check, so a wrong pass phrase shows up only as
// text that fails this test. The empty text passes (an empty definition).
bool LooksLikeConnectionString(std::u16string_view text);

// How identifiers compare: without braces, in upper case.
std::string IdentifierKey(std::string_view id);

// `connection_string` with the value of every Password= or Pwd= pair (any
// letter case, quoted or not) replaced by "****"; everything else as given.
std::string MaskedPasswords(std::string_view connection_string);

// A connection string from `file` (its whole content less one trailing
// newline; "-" is standard input), else from standard input when it is not
// a terminal, else from a prompt on the terminal with echo off. Throws
// UsageError when it cannot be read or is empty.
std::string ReadConnectionString(const std::optional<std::string>& file);

}  // namespace zarvo::tool
