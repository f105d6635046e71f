#include "command_text.h"

#include <cctype>
#include <vector>

#include "ado/engine/connection_string.h"

namespace zarvo::ado::engine {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Length of the name at the start of `s`: quoted parts and dots included.
std::size_t NameLength(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '[' || c == '`') {
      char close = c == '[' ? ']' : c;
      std::size_t end = s.find(close, i + 1);
      i = end == std::string_view::npos ? s.size() : end + 1;
    } else if (std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ';') {
      break;
    } else {
      ++i;
    }
  }
  return i;
}

bool StartsWithWord(std::string_view s, std::string_view word) {
  return s.size() > word.size() && EqualsIgnoreCase(s.substr(0, word.size()), word) &&
         std::isspace(static_cast<unsigned char>(s[word.size()]));
}

}  // namespace

Result<ProcedureCall> ParseProcedureCall(std::string_view command) {
  std::string_view s = Trim(command);
  while (!s.empty() && s.back() == ';') s = Trim(s.substr(0, s.size() - 1));
  for (std::string_view lead : {"EXECUTE", "EXEC", "CALL"})
    if (StartsWithWord(s, lead)) {
      s = Trim(s.substr(lead.size()));
      break;
    }
  std::size_t n = NameLength(s);
  if (n == 0) return EngineError{0, "", "The stored procedure name is empty"};
  ProcedureCall call{std::string(s.substr(0, n)), ""};
  std::string_view rest = Trim(s.substr(n));
  if (!rest.empty() && rest.front() == '(') {
    if (rest.back() != ')') return EngineError{0, "", "The stored procedure call lacks its closing parenthesis"};
    rest = Trim(rest.substr(1, rest.size() - 2));
  }
  call.arguments = std::string(rest);
  return call;
}

Result<std::string> QuoteTableName(std::string_view table) {
  std::string_view s = Trim(table);
  if (s.empty()) return EngineError{0, "", "The table name is empty"};
  if (s.front() == '"' || s.front() == '[' || s.front() == '`') return std::string(s);
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!out.empty()) out += '.';
    out += '"';
    for (char c : part) {
      out += c;
      if (c == '"') out += '"';
    }
    out += '"';
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

Result<std::string> TableQuery(std::string_view provider, std::string_view table) {
  auto quoted = QuoteTableName(table);
  if (!quoted) return EngineError{0, "", std::string(provider) + ": " + quoted.error().message};
  return "SELECT * FROM " + quoted.value();
}

QualifiedName SplitQualifiedName(std::string_view name) {
  std::vector<std::pair<std::string, bool>> parts;
  std::size_t i = 0;
  std::string current;
  bool quoted = false;
  while (i < name.size()) {
    char c = name[i];
    if (c == '"') {
      quoted = true;
      ++i;
      while (i < name.size()) {
        if (name[i] == '"') {
          if (i + 1 < name.size() && name[i + 1] == '"') {
            current += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        current += name[i++];
      }
    } else if (c == '.') {
      parts.emplace_back(current, quoted);
      current.clear();
      quoted = false;
      ++i;
    } else {
      current += c;
      ++i;
    }
  }
  parts.emplace_back(current, quoted);
  QualifiedName out;
  out.name = parts.back().first;
  out.quoted = parts.back().second;
  if (parts.size() > 1) out.schema = parts[parts.size() - 2].first;
  return out;
}

std::string Scrub(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace zarvo::ado::engine
