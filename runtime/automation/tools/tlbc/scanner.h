// The scanner of interface-definition source: identifiers, numbers,
// strings and punctuation, with comments, blanks and preprocessor lines
// skipped. On demand: uuid(...) content is read raw, so the scanner cannot
// run ahead of the parser.
#pragma once

#include <string>

#include "idl_compiler.h"

namespace zarvo::tlbc {

enum class Tok { kEnd, kIdent, kNumber, kString, kPunct };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
  int line = 0;
};

class Scanner {
 public:
  // `text` must outlive the scanner; `file` names it in messages.
  Scanner(const std::string& text, std::string file) : s_(text), file_(std::move(file)) {}

  // Throws CompileError "file:line: message" (the current line by default).
  [[noreturn]] void Fail(const std::string& message, int line = -1) const;

  const Token& Peek();
  Token Next();
  bool IsPunct(char c) { return Peek().kind == Tok::kPunct && Peek().text[0] == c; }
  bool IsIdent(const char* word) { return Peek().kind == Tok::kIdent && Peek().text == word; }
  // Consume the token when it is the one named; answer whether it was.
  bool AcceptPunct(char c);
  bool AcceptIdent(const char* word);
  // Consume the token the grammar requires here, or Fail naming what was found.
  void ExpectPunct(char c);
  std::string ExpectIdent(const char* what);
  std::string ExpectString();

  // Raw text up to the closing parenthesis (not consumed). REQUIRES: nothing peeked.
  std::string RawUntilParen();

  // Skips a balanced (...) group; the opening parenthesis is next.
  void SkipParenGroup();

  int line() const { return line_; }
  const std::string& file() const { return file_; }
  static std::string Describe(const Token& t) { return t.kind == Tok::kEnd ? "end of file" : t.text; }

 private:
  Token Scan();
  void SkipSpace();

  const std::string& s_;
  std::string file_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool at_line_start_ = true;
  bool peeked_ = false;
  Token next_;
};

}  // namespace zarvo::tlbc
