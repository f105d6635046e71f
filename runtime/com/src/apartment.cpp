// CoInitializeEx / CoUninitialize bookkeeping. Apartments are minimal: every
// call runs on the caller's thread, so the mode only decides which later
// calls succeed, as on the platform.
#include "apartment.h"

#include <atomic>

#include "com/coapi.h"

namespace zarvo::com::detail {
namespace {

struct ThreadState {
  unsigned initialisations = 0;
  bool multithreaded = false;
};

thread_local ThreadState this_thread;
// Threads currently initialised for the multithreaded apartment.
std::atomic<long> multithreaded_threads{0};

}  // namespace

bool MayActivate() noexcept { return this_thread.initialisations > 0 || multithreaded_threads.load() > 0; }

}  // namespace zarvo::com::detail

extern "C" {

ZARVO_EXPORT HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init) {
  using zarvo::com::detail::multithreaded_threads;
  using zarvo::com::detail::this_thread;
  if (reserved != nullptr) return E_INVALIDARG;
  const bool multithreaded = (co_init & COINIT_APARTMENTTHREADED) == 0;
  if (this_thread.initialisations > 0) {
    if (this_thread.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++this_thread.initialisations;
    return S_FALSE;
  }
  this_thread.initialisations = 1;
  this_thread.multithreaded = multithreaded;
  if (multithreaded) ++multithreaded_threads;
  return S_OK;
}

ZARVO_EXPORT HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

ZARVO_EXPORT void CoUninitialize() {
  using zarvo::com::detail::multithreaded_threads;
  using zarvo::com::detail::this_thread;
  if (this_thread.initialisations == 0) return;  // unbalanced: ignored, as on the platform
  if (--this_thread.initialisations == 0 && this_thread.multithreaded) --multithreaded_threads;
}

}  // extern "C"
