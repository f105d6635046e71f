// Where the zarvo client takes the pass phrase from. Never from a command-line
// argument: other users can read those in the process list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarvo::tool {

// Where one pass phrase is looked for, and how it is asked for.
struct PassPhraseSource {
  std::string_view file_option;  // "--password-file"
  std::string_view variable;     // "ZARVO_PASSWORD"; empty: none
  std::string_view prompt;       // "Pass phrase: "
  std::string_view what;         // "pass phrase", for errors
};

// The pass phrase of the stored definitions (as `encrypt` takes it).
inline constexpr PassPhraseSource kStorePassPhrase{"--password-file", "ZARVO_PASSWORD", "Pass phrase: ",
                                                   "pass phrase"};

// The pass-phrase option of a command, taken out of its arguments.
struct PassPhraseOptions {
  std::optional<std::string> password_file;
};

// Consumes `--password-file FILE` / `--password-file=FILE` at args[i]
// (advancing i past its value) and returns true; false for any other argument.
// Throws UsageError for a missing value or for `--password`.
bool ParsePassPhraseOption(std::span<const std::string_view> args, std::size_t& i, PassPhraseOptions& options);

// The pass phrase (UTF-8), in this order of preference: the whole content of
// the password file minus one trailing newline; the environment variable
// ZARVO_PASSWORD (set and empty is an empty pass phrase); a prompt on the
// controlling terminal with echo off. Throws UsageError when the file cannot
// be read or there is no terminal to ask on.
std::string ReadPassPhrase(const PassPhraseOptions& options);

// As above for any source: `file` when given, else the environment variable,
// else a prompt on the terminal.
std::string ReadPassPhrase(const std::optional<std::string>& file, const PassPhraseSource& source);

}  // namespace zarvo::tool
