// zarvo: the client command line of ZarvoConnections.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "com/error.h"

namespace {

// A failure is one line on standard error, whatever the engine wrote (libpq
// explains a refused connection on a second, indented line).
std::string OneLine(std::string_view text) {
  // Folds each run of carriage returns and newlines, together with the blanks and tabs that follow
  // it, into one space; a break before any text adds nothing, and a break at the end is dropped.
  // For example "could not connect\n\tis the server running?\n" becomes "could not connect is the
  // server running?".
  std::string out;
  bool pending_break = false;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      pending_break = true;
      continue;
    }
    if (pending_break && (c == ' ' || c == '\t')) continue;
    if (pending_break && !out.empty()) out += ' ';
    pending_break = false;
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarvo::tool;
  CommandTable table;
  RegisterCryptoCommands(table);
  RegisterSqlCommands(table);
  RegisterDefinitionCommands(table);
  RegisterTransferCommands(table);
  RegisterWatchCommands(table);

  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    table.PrintUsage(std::cerr);
    return 2;
  }
  // Help asked for in any of its three forms goes to standard output and succeeds; a command name
  // after it prints that command's help, and an unknown name falls back to the general usage.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    if (args.size() > 1) {
      if (const Command* command = table.Find(args[1])) {
        std::cout << command->help;
        return 0;
      }
    }
    table.PrintUsage(std::cout);
    return 0;
  }
  const Command* command = table.Find(args[0]);
  if (command == nullptr) {
    std::cerr << "zarvo: unknown command '" << args[0] << "' (see 'zarvo --help')\n";
    return 2;
  }
  // The command name is dropped, so each command sees only its own arguments.
  const std::span<const std::string_view> rest(args.begin() + 1, args.end());
  // Any argument equal to --help or -h prints the command's help instead of running it, wherever
  // it stands, even after "--".
  for (std::string_view arg : rest) {
    if (arg == "--help" || arg == "-h") {
      std::cout << command->help;
      return 0;
    }
  }
  try {
    return command->run(rest);
  } catch (const BadUsage& e) {
    std::cerr << "zarvo " << command->name << ": " << OneLine(e.what()) << '\n';
    return 2;
  } catch (const UsageError& e) {
    std::cerr << "zarvo " << command->name << ": " << OneLine(e.what()) << '\n';
  } catch (const zarvo::com::HResultError& e) {
    std::cerr << "zarvo " << command->name << ": " << OneLine(e.message()) << '\n';
  } catch (const std::exception& e) {
    std::cerr << "zarvo " << command->name << ": " << OneLine(e.what()) << '\n';
  }
  return 1;
}
