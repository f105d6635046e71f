#include "command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>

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

bool TakeValueOption(std::span<const std::string_view> args, std::size_t& i, std::string_view name,
                     std::optional<std::string>& value) {
  const std::string_view arg = args[i];
  if (arg == name) {
    if (i + 1 >= args.size()) throw BadUsage(std::string(name) + (name.ends_with("-file") ? " needs a file name" : " needs a value"));
    value = std::string(args[++i]);
    return true;
  }
  if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
    value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

std::string ReadWholeFile(const std::string& path, std::string_view what) {
  // A directory opens and reads as empty: it would pass for an empty file.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    throw UsageError("cannot read " + std::string(what) + " '" + path + "': " + std::strerror(EISDIR));
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) throw UsageError("cannot read " + std::string(what) + " '" + path + "': " + std::strerror(errno));
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) throw UsageError("cannot read " + std::string(what) + " '" + path + "'");
  return content.str();
}

std::string ReadSecretFile(const std::string& path, std::string_view what) {
  return std::string(WithoutTrailingNewline(ReadWholeFile(path, what)));
}

}  // namespace zarvo::tool
