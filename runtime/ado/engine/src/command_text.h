// Turning the non-text command types into SQL, shared by the providers.
#pragma once

#include <string>
#include <string_view>

#include "ado/engine/result.h"

namespace zarvo::ado::engine {

// A stored-procedure command as clients write it: "name", "name(1, 'x')",
// "name 1, 'x'" (the platform's EXEC style, optionally led by EXEC/EXECUTE),
// with an optional trailing ';'. `name` keeps any schema prefix and quotes.
struct ProcedureCall {
  std::string name;
  std::string arguments;  // the text between the parentheses, trimmed; may be empty
};
Result<ProcedureCall> ParseProcedureCall(std::string_view command);

// An identifier as the engine would read it: a name already quoted ("..",
// [..] or `..`) is kept; otherwise each dot-separated part is double-quoted.
// Empty input is an error.
Result<std::string> QuoteTableName(std::string_view table);

// "SELECT * FROM <quoted table>" for the table command type; errors carry
// the provider's name.
Result<std::string> TableQuery(std::string_view provider, std::string_view table);

// The unquoted last part of a possibly schema-qualified, possibly quoted
// name, and its schema ("" when none): for catalogue look-ups.
struct QualifiedName {
  std::string schema;
  std::string name;
  bool quoted = false;  // the name was quoted: no case folding
};
QualifiedName SplitQualifiedName(std::string_view name);

// Replaces every occurrence of `secret` in `text` by "***".
std::string Scrub(std::string text, std::string_view secret);

}  // namespace zarvo::ado::engine
