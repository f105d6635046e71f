#include "registry/failure_text.h"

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

}  // namespace zarvo::registry
