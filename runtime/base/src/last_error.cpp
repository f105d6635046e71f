#include "base/last_error.h"

namespace {
thread_local DWORD t_last_error = 0;
}

extern "C" ZARVO_EXPORT DWORD GetLastError() { return t_last_error; }
extern "C" ZARVO_EXPORT void SetLastError(DWORD code) { t_last_error = code; }
