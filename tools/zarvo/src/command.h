// The command table of the zarvo client: each command group registers its
// commands; main() looks the first argument up and runs it.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::tool {

// A failure the user can act on: printed as one line, exit status 1.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The command line itself is wrong (unknown option, missing value, stray
// argument): printed as one line, exit status 2.
class BadUsage : public UsageError {
 public:
  using UsageError::UsageError;
};

struct Command {
  std::string_view name;
  std::string_view summary;   // one line for `zarvo --help`
  std::string_view help;      // full text for `zarvo <name> --help`
  // Runs with the arguments after the command name; returns the exit status.
  // Throws UsageError or the system's own errors on failure.
  int (*run)(std::span<const std::string_view> args);
};

class CommandTable {
 public:
  void Add(const Command& command) { commands_.push_back(command); }
  const Command* Find(std::string_view name) const;
  void PrintUsage(std::ostream& out) const;

 private:
  std::vector<Command> commands_;
};

// Each command group adds its commands here (one function per source file).
void RegisterCryptoCommands(CommandTable& table);
void RegisterSqlCommands(CommandTable& table);
void RegisterDefinitionCommands(CommandTable& table);
void RegisterTransferCommands(CommandTable& table);
void RegisterWatchCommands(CommandTable& table);

// `zarvo sql ID STATEMENT...`: the statements through a stored definition.
// `args` are the sql command's arguments.
int SqlThroughDefinition(std::span<const std::string_view> args);

// Flushes standard output; UsageError when the text could not be written.
void FlushStdout();

// Reads all of standard input as bytes.
std::string ReadAllStdin();

// `text` without one trailing "\n" or "\r\n".
std::string_view WithoutTrailingNewline(std::string_view text);

// Consumes `NAME VALUE` or `NAME=VALUE` at args[i] (advancing i past a
// separate value) into `value` and returns true; false for any other
// argument. Throws BadUsage when the value is missing.
bool TakeValueOption(std::span<const std::string_view> args, std::size_t& i, std::string_view name,
                     std::optional<std::string>& value);

// The whole content of the file at `path`, as bytes. `what` names the file
// in errors. Throws UsageError when it cannot be read (a directory cannot).
std::string ReadWholeFile(const std::string& path, std::string_view what);

// The whole content of the file at `path` less one trailing newline, for
// secrets kept out of the command line. `what` names the file in errors
// ("password file"). Throws UsageError when it cannot be read.
std::string ReadSecretFile(const std::string& path, std::string_view what);

}  // namespace zarvo::tool
