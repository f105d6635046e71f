#include "connection_text.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "command.h"
#include "pass_phrase.h"

namespace zarvo::tool {
namespace {

bool IsPasswordKey(std::string_view key) {
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
  std::string lower(key);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "password" || lower == "pwd";
}

// Where the value that starts at `begin` ends: at the next ';' outside
// quotes (a quoted value may hold ';'; a doubled quote stands for itself).
std::size_t ValueEnd(std::string_view text, std::size_t begin) {
  std::size_t i = begin;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
    const char quote = text[i++];
    for (; i < text.size(); ++i) {
      if (text[i] != quote) continue;
      if (i + 1 < text.size() && text[i + 1] == quote) {
        ++i;
        continue;
      }
      ++i;
      break;
    }
  }
  const std::size_t end = text.find(';', i);
  return end == std::string_view::npos ? text.size() : end;
}

constexpr PassPhraseSource kConnectionPrompt{"--connection-file", "", "Connection string: ", "connection string"};

}  // namespace

std::string IdentifierKey(std::string_view id) {
  if (id.size() >= 2 && id.front() == '{' && id.back() == '}') id = id.substr(1, id.size() - 2);
  std::string key(id);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

bool LooksLikeConnectionString(std::u16string_view text) {
  if (text.empty()) return true;
  const bool printable = std::ranges::none_of(text, [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
  return printable && text.find(u'=') != std::u16string_view::npos;
}

std::string MaskedPasswords(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t equals = text.find('=', pos);
    const std::size_t semicolon = text.find(';', pos);
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      const std::size_t end = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
      out.append(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    const std::size_t end = ValueEnd(text, equals + 1);
    out.append(text.substr(pos, equals + 1 - pos));
    out.append(IsPasswordKey(text.substr(pos, equals - pos)) ? "****" : text.substr(equals + 1, end - equals - 1));
    if (end < text.size()) out += ';';
    pos = end + 1;
  }
  return out;
}

std::string ReadConnectionString(const std::optional<std::string>& file) {
  std::string text;
  if (file && *file != "-") {
    text = ReadSecretFile(*file, "connection file");
  } else if (file || !isatty(STDIN_FILENO)) {
    text = std::string(WithoutTrailingNewline(ReadAllStdin()));
    if (text.empty()) throw UsageError("no connection string on standard input");
  } else {
    text = ReadPassPhrase(std::nullopt, kConnectionPrompt);
  }
  if (text.empty()) throw UsageError("the connection string is empty");
  return text;
}

}  // namespace zarvo::tool
