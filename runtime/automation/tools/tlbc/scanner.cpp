#include "scanner.h"

#include <algorithm>
#include <cctype>

namespace zarvo::tlbc {

void Scanner::Fail(const std::string& message, int line) const {
  throw CompileError(file_ + ":" + std::to_string(line < 0 ? line_ : line) + ": " + message);
}

const Token& Scanner::Peek() {
  if (!peeked_) {
    next_ = Scan();
    peeked_ = true;
  }
  return next_;
}

Token Scanner::Next() {
  Peek();
  peeked_ = false;
  return next_;
}

bool Scanner::AcceptPunct(char c) {
  if (!IsPunct(c)) return false;
  Next();
  return true;
}

bool Scanner::AcceptIdent(const char* word) {
  if (!IsIdent(word)) return false;
  Next();
  return true;
}

void Scanner::ExpectPunct(char c) {
  if (!AcceptPunct(c)) Fail(std::string("expected '") + c + "' but found '" + Describe(Peek()) + "'");
}

std::string Scanner::ExpectIdent(const char* what) {
  if (Peek().kind != Tok::kIdent) Fail(std::string("expected ") + what + " but found '" + Describe(Peek()) + "'");
  return Next().text;
}

std::string Scanner::ExpectString() {
  if (Peek().kind != Tok::kString) Fail("expected a string but found '" + Describe(Peek()) + "'");
  return Next().text;
}

std::string Scanner::RawUntilParen() {
  if (peeked_) Fail("internal: raw read after peek");
  std::string out;
  while (pos_ < s_.size() && s_[pos_] != ')') {
    if (s_[pos_] == '\n') ++line_;
    out += s_[pos_++];
  }
  return out;
}

void Scanner::SkipParenGroup() {
  ExpectPunct('(');
  int depth = 1;
  while (depth > 0) {
    Token t = Next();
    if (t.kind == Tok::kEnd) Fail("unterminated '('");
    if (t.kind == Tok::kPunct && t.text[0] == '(') ++depth;
    if (t.kind == Tok::kPunct && t.text[0] == ')') --depth;
  }
}

Token Scanner::Scan() {
  SkipSpace();
  Token t;
  t.line = line_;
  if (pos_ >= s_.size()) return t;
  char c = s_[pos_];
  if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
    t.kind = Tok::kIdent;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) {
      t.text += s_[pos_++];
    }
  } else if (std::isdigit(static_cast<unsigned char>(c))) {
    t.kind = Tok::kNumber;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) {
      t.text += s_[pos_++];
    }
  } else if (c == '"') {
    t.kind = Tok::kString;
    ++pos_;
    while (true) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') Fail("unterminated string", t.line);
      char d = s_[pos_++];
      if (d == '"') break;
      if (d == '\\' && pos_ < s_.size()) {
        char e = s_[pos_++];
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case 'r': t.text += '\r'; break;
          case '0': t.text += '\0'; break;
          default: t.text += e; break;
        }
      } else {
        t.text += d;
      }
    }
  } else {
    t.kind = Tok::kPunct;
    t.text = std::string(1, c);
    ++pos_;
  }
  return t;
}

void Scanner::SkipSpace() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (c == '\n') {
      ++line_;
      ++pos_;
      at_line_start_ = true;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++pos_;
    } else if (c == '#' && at_line_start_) {
      // Preprocessor lines (#include, #define, #pragma) carry nothing for the library.
      while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    } else if (s_.compare(pos_, 2, "//") == 0) {
      while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    } else if (s_.compare(pos_, 2, "/*") == 0) {
      std::size_t end = s_.find("*/", pos_ + 2);
      if (end == std::string::npos) Fail("unterminated comment");
      line_ += static_cast<int>(std::count(s_.begin() + static_cast<long>(pos_), s_.begin() + static_cast<long>(end), '\n'));
      pos_ = end + 2;
    } else {
      at_line_start_ = false;
      return;
    }
  }
}

}  // namespace zarvo::tlbc
