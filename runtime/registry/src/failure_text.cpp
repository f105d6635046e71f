/*
 * Keeps the explanation of this thread's last failure. FailExplained stores it just before
 * throwing, ClearFailureText empties it, and the two public calls read it.
 */
#include "registry/failure_text.h"

#include <algorithm>

#include "reg_error.h"

namespace zarvo::registry {

namespace {
thread_local std::string t_failure_text;
}

void FailExplained(LONG code, std::string text) {
  t_failure_text = std::move(text);
  throw RegError{code};
}

void ClearFailureText() noexcept { t_failure_text.clear(); }

std::string LastFailureText() { return t_failure_text; }

std::string WithFailureText(std::string_view message) {
  if (t_failure_text.empty()) return std::string(message);
  // "Access is denied." with text T becomes "Access is denied: T", not "denied.: T".
  if (message.ends_with('.')) message.remove_suffix(1);
  std::string line = std::string(message) + ": " + t_failure_text;
  // A server's message may span lines; a tool's failure is one.
  std::ranges::replace_if(line, [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return line;
}

}  // namespace zarvo::registry
