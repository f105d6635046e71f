// The one failure the registry's internals raise: a platform error code,
// returned unchanged by the C entry points, with an optional line of
// explanation for LastFailureText (registry/failure_text.h).
#pragma once

#include <string>

#include "base/types.h"

namespace zarvo::registry {

struct RegError {
  LONG code;
};

[[noreturn]] inline void Fail(LONG code) { throw RegError{code}; }

// Fails with `code` and makes `text` this thread's failure text.
[[noreturn]] void FailExplained(LONG code, std::string text);

// Forgets the thread's failure text (each Reg* call starts so).
void ClearFailureText() noexcept;

}  // namespace zarvo::registry
