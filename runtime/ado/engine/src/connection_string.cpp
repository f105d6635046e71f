#include "ado/engine/connection_string.h"

#include <algorithm>
#include <cctype>

namespace zarvo::ado::engine {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

EngineError SyntaxError(std::size_t position, std::string_view what) {
  return {0, "", "Invalid connection string at position " + std::to_string(position + 1) + ": " + std::string(what)};
}

constexpr std::string_view kNotShown = "(not shown: it follows a password)";

}  // namespace

// Scans the text; `pos` walks the input and every fault names where it lies.
class ConnectionStringParser {
 public:
  explicit ConnectionStringParser(std::string_view text) : text_(text) {}

  Result<ConnectionString> Run() {
    ConnectionString out;
    while (pos_ < text_.size()) {
      SkipBlanks();
      if (pos_ >= text_.size()) break;
      if (text_[pos_] == ';') {
        ++pos_;
        continue;
      }
      std::size_t key_start = pos_;
      std::string key;
      if (auto error = ReadKey(key)) return *error;
      if (key.empty()) return SyntaxError(key_start, "a key is missing before '='");
      std::string value;
      if (auto error = ReadValue(value)) return *error;
      out.Set(key, value);
      for (auto& e : out.entries_) {
        if (EqualsIgnoreCase(e.key, key)) e.follows_password = after_password_;
      }
      after_password_ = after_password_ || ConnectionString::IsPasswordKey(key);
    }
    return out;
  }

 private:
  std::optional<EngineError> ReadKey(std::string& key) {
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '=') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '=') {  // "==" is a literal '=' inside a key
          key += '=';
          pos_ += 2;
          continue;
        }
        ++pos_;
        key = std::string(Trim(key));
        return std::nullopt;
      }
      if (c == ';') return SyntaxError(pos_, MissingEquals(key));
      key += c;
      ++pos_;
    }
    return SyntaxError(start, MissingEquals(key));
  }

  std::string MissingEquals(std::string_view key) const {
    if (after_password_) return "expected '=' after a key " + std::string(kNotShown);
    return "expected '=' after the key '" + std::string(Trim(key)) + "'";
  }

  std::optional<EngineError> ReadValue(std::string& value) {
    SkipBlanks();
    if (pos_ >= text_.size()) return std::nullopt;
    char first = text_[pos_];
    if (first == '"' || first == '\'' || first == '{') {
      char close = first == '{' ? '}' : first;
      std::size_t open_at = pos_++;
      for (;;) {
        if (pos_ >= text_.size())
          return SyntaxError(open_at, first == '{' ? "unterminated '{' value" : "unterminated quoted value");
        char c = text_[pos_++];
        if (c == close) {
          if (pos_ < text_.size() && text_[pos_] == close) {  // doubled: stands for itself
            value += close;
            ++pos_;
            continue;
          }
          break;
        }
        value += c;
      }
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] != ';')
        return SyntaxError(pos_, "expected ';' after the closing quote");
      return std::nullopt;
    }
    std::size_t end = text_.find(';', pos_);
    if (end == std::string_view::npos) end = text_.size();
    value = std::string(Trim(text_.substr(pos_, end - pos_)));
    pos_ = end;
    return std::nullopt;
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool after_password_ = false;
};

namespace {

bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return false;
  if (IsBlank(value.front()) || IsBlank(value.back())) return true;
  // A leading '=' would read as the second half of an escaped "==" in the key.
  if (value.front() == '"' || value.front() == '\'' || value.front() == '{' || value.front() == '=') return true;
  return value.find(';') != std::string_view::npos;
}

std::string Quote(std::string_view value) {
  char q = value.find('"') != std::string_view::npos && value.find('\'') == std::string_view::npos ? '\'' : '"';
  std::string out(1, q);
  for (char c : value) {
    out += c;
    if (c == q) out += c;
  }
  out += q;
  return out;
}

std::string EscapeKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    out += c;
    if (c == '=') out += '=';
  }
  return out;
}

template <class FormatValue>
std::string Join(const std::vector<ConnectionString::Entry>& entries, FormatValue format) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ';';
    out += EscapeKey(e.key);
    out += '=';
    out += format(e);
  }
  return out;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Result<ConnectionString> ConnectionString::Parse(std::string_view text) { return ConnectionStringParser(text).Run(); }

std::optional<std::string> ConnectionString::Get(std::string_view key) const {
  for (const auto& e : entries_)
    if (EqualsIgnoreCase(e.key, key)) return e.value;
  return std::nullopt;
}

std::optional<std::string> ConnectionString::GetAny(std::initializer_list<std::string_view> keys) const {
  for (auto key : keys)
    if (auto v = Get(key)) return v;
  return std::nullopt;
}

void ConnectionString::Set(std::string_view key, std::string_view value) {
  for (auto& e : entries_) {
    if (EqualsIgnoreCase(e.key, key)) {
      e.key = std::string(key);
      e.value = std::string(value);
      return;
    }
  }
  entries_.push_back({std::string(key), std::string(value)});
}

bool ConnectionString::Remove(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return EqualsIgnoreCase(e.key, key); });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

bool ConnectionString::IsPasswordKey(std::string_view key) {
  return EqualsIgnoreCase(key, "Password") || EqualsIgnoreCase(key, "PWD");
}

std::string ConnectionString::ForMessage(const Entry& entry, std::string_view text) {
  if (entry.follows_password) return std::string(kNotShown);
  return "'" + std::string(text) + "'";
}

std::string ConnectionString::ForMessage(std::string_view key, std::string_view text) const {
  for (const auto& e : entries_) {
    if (EqualsIgnoreCase(e.key, key)) return ForMessage(e, text);
  }
  return "'" + std::string(text) + "'";
}

std::string ConnectionString::ToString() const {
  return Join(entries_, [](const Entry& e) { return NeedsQuotes(e.value) ? Quote(e.value) : e.value; });
}

std::string ConnectionString::ToRedactedString() const {
  return Join(entries_, [](const Entry& e) {
    if (IsPasswordKey(e.key)) return std::string("***");
    return NeedsQuotes(e.value) ? Quote(e.value) : e.value;
  });
}

std::string ConnectionString::ToOdbcString() const {
  return Join(entries_, [](const Entry& e) {
    bool braced = NeedsQuotes(e.value) || e.value.find_first_of("{}") != std::string::npos ||
                  (EqualsIgnoreCase(e.key, "Driver") && e.value.find(' ') != std::string::npos);
    if (!braced) return e.value;
    std::string out = "{";
    for (char c : e.value) {
      out += c;
      if (c == '}') out += '}';
    }
    return out + "}";
  });
}

std::string ConnectionString::Redact(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eq = text.find('=', pos);
    if (eq == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    std::string_view key = Trim(text.substr(pos, eq - pos));
    if (std::size_t semi = key.rfind(';'); semi != std::string_view::npos) key = Trim(key.substr(semi + 1));
    out.append(text.substr(pos, eq + 1 - pos));
    pos = eq + 1;
    // The value's extent, honouring quotes and braces so that a ';' inside a
    // quoted password does not end the redaction early.
    std::size_t v = pos;
    while (v < text.size() && IsBlank(text[v])) ++v;
    std::size_t end;
    if (v < text.size() && (text[v] == '"' || text[v] == '\'' || text[v] == '{')) {
      char close = text[v] == '{' ? '}' : text[v];
      end = v + 1;
      while (end < text.size()) {
        if (text[end] == close) {
          if (end + 1 < text.size() && text[end + 1] == close) {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
      std::size_t semi = text.find(';', end);
      end = semi == std::string_view::npos ? text.size() : semi;
    } else {
      std::size_t semi = text.find(';', pos);
      end = semi == std::string_view::npos ? text.size() : semi;
    }
    if (IsPasswordKey(key)) {
      out.append("***");
    } else {
      out.append(text.substr(pos, end - pos));
    }
    pos = end;
  }
  return out;
}

}  // namespace zarvo::ado::engine
