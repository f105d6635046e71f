#include "command.h"

#include <cstdio>
#include <iostream>
#include <ostream>

namespace zarvo::tool {

const Command* CommandTable::Find(std::string_view name) const {
  for (const auto& command : commands_)
    if (command.name == name) return &command;
  return nullptr;
}

void CommandTable::PrintUsage(std::ostream& out) const {
  out << "usage: zarvo <command> [options]\n\ncommands:\n";
  for (const auto& command : commands_) {
    std::string line = "  " + std::string(command.name);
    line.resize(std::max<std::size_t>(line.size() + 2, 14), ' ');
    out << line << command.summary << '\n';
  }
  out << "\n'zarvo <command> --help' describes one command.\n";
}

void FlushStdout() {
  if (!std::cout.flush()) throw UsageError("cannot write standard output");
}

std::string ReadAllStdin() {
  std::string data;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) data.append(buffer, n);
  if (std::ferror(stdin)) throw UsageError("cannot read standard input");
  return data;
}

std::string_view WithoutTrailingNewline(std::string_view text) {
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
  return text;
}

}  // namespace zarvo::tool
