// The calling thread's last system error code, as the platform's
// GetLastError / SetLastError keep it. Set by calls documented to set it
// (the text conversions, for example); never cleared by a successful call.
#pragma once

#include "base/types.h"

extern "C" {
DWORD GetLastError();
void SetLastError(DWORD code);
}
