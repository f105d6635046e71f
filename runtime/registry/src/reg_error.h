// The one failure the registry's internals raise: a platform error code,
// returned unchanged by the C entry points.
#pragma once

#include "base/types.h"

namespace zarvo::registry {

struct RegError {
  LONG code;
};

[[noreturn]] inline void Fail(LONG code) { throw RegError{code}; }

}  // namespace zarvo::registry
