// Connection strings in the platform's syntax: `key=value;` pairs.
//
//   * Keys are case-insensitive and trimmed of surrounding blanks; a key may
//     contain `=` written as `==`. The spelling of the last occurrence is kept.
//   * Values are trimmed. A value may be quoted with "..." or '...' (the quote
//     character doubled inside stands for itself) or braced with {...} as ODBC
//     does for driver names (`}}` inside stands for `}`). Quotes and braces are
//     not part of the value.
//   * Empty pairs (`;;`, a trailing `;`) are ignored. A key given twice keeps
//     its first position and its last value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ado/engine/export.h"
#include "ado/engine/result.h"

namespace zarvo::ado::engine {

class ZARVO_ENGINE_EXPORT ConnectionString {
 public:
  struct Entry {
    std::string key;
    std::string value;
    // Set by Parse when this key and value were written after a password key:
    // they may be the rest of a password with an unquoted ';'.
    bool follows_password = false;
  };

  ConnectionString() = default;

  // Answers the parsed string, or an error whose message names the 1-based
  // character position of the fault. Messages never repeat a value, nor a
  // key that follows a password key (see ForMessage).
  static Result<ConnectionString> Parse(std::string_view text);

  // Value of `key` (case-insensitive), or nothing when absent.
  std::optional<std::string> Get(std::string_view key) const;
  // Value of the first of `keys` present: for synonyms such as Password/PWD.
  std::optional<std::string> GetAny(std::initializer_list<std::string_view> keys) const;
  bool Contains(std::string_view key) const { return Get(key).has_value(); }

  // Replaces the value of `key` in place, or appends the pair.
  void Set(std::string_view key, std::string_view value);
  // Answers whether the key was there.
  bool Remove(std::string_view key);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // Text that parses back to the same entries: values are quoted only when
  // they need it (separators, quotes, braces, surrounding blanks).
  std::string ToString() const;
  // The same with every password value replaced by `***`: safe for messages.
  std::string ToRedactedString() const;
  // ODBC syntax for SQLDriverConnect: values that need it are braced.
  std::string ToOdbcString() const;

  // True for the keys whose values are secrets (Password, PWD).
  static bool IsPasswordKey(std::string_view key);

  // `text` (the key of `entry`, or its value) quoted for a message about
  // this string, unless the entry was written after a password key: a
  // password with an unquoted ';' reads as a password and more pairs, so
  // what follows a password may be the rest of it and is never shown.
  static std::string ForMessage(const Entry& entry, std::string_view text);
  // The same for the entry of `key`.
  std::string ForMessage(std::string_view key, std::string_view text) const;

  // Best effort for text that may not parse: every `Password=`/`PWD=` value
  // is replaced by `***`, up to the next `;` or its closing quote.
  static std::string Redact(std::string_view text);

 private:
  friend class ConnectionStringParser;
  std::vector<Entry> entries_;
};

// Case-insensitive ASCII comparison of keys and keywords.
ZARVO_ENGINE_EXPORT bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace zarvo::ado::engine
