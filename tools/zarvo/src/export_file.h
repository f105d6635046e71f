// The portable definitions file of `zarvo export` and `zarvo import`.
//
// A JSON document (UTF-8, ending in one newline), version 1:
//
//   {
//     "format": "zarvo-definitions",
//     "version": 1,
//     "protection": {
//       "connection": "orvo-string",        the codec the store uses
//       "kdf": "PBKDF2-HMAC-SHA-256",
//       "iterations": 200000,
//       "salt": "<32 hex digits>",
//       "check": "HMAC-SHA-256"
//     },
//     "definitions": [
//       {"id": "{...}", "description": "...", "author": "...",
//        "connection": "<connection string protected under the file's pass phrase>"}
//     ],
//     "check": "<64 hex digits>"
//   }
//
// Each connection string is protected with the store's codec under the file's
// pass phrase, so no plain connection string is ever written. That codec has
// no integrity check, so the file carries its own: "check" is the
// HMAC-SHA-256, under a 32-byte key derived from the file's pass phrase by
// PBKDF2-HMAC-SHA-256 (salt and iterations as given), of the document without
// its "check" member in canonical form (no blanks, members sorted by name,
// the JSON escapes of nlohmann::json::dump). A reader checks "format", then
// "version" (a later version is refused as such), then the check value,
// before it reads any definition.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvo::tool {

inline constexpr int kExportFormatVersion = 1;

struct PortableDefinition {
  std::string id;
  std::string description;
  std::string author;
  std::string connection_string;  // plain, UTF-8 (in memory only)
};

// The file's text for `definitions` under `pass_phrase` (UTF-8), with a fresh
// random salt.
std::string WriteExportFile(const std::vector<PortableDefinition>& definitions, std::string_view pass_phrase);

// The definitions `text` holds. Throws UsageError, with a one-line message
// naming the fault, for anything but a whole, unchanged file of a version
// this reader knows read with its own pass phrase: not JSON or cut short,
// another format, a later version, a failed check (wrong pass phrase or a
// changed file), a missing or mistyped member, an identifier that is empty
// or holds a backslash or control character, or is given twice, a
// connection string that does not decrypt to text.
std::vector<PortableDefinition> ReadExportFile(std::string_view text, std::string_view pass_phrase);

}  // namespace zarvo::tool
