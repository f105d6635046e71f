// Scoped initialisation of the calling thread for component objects.
//
//   zarvo::com::ThreadInitialization com;   // CoInitializeEx ... CoUninitialize
#pragma once

#include "com/coapi.h"
#include "com/error.h"

namespace zarvo::com {

class ThreadInitialization {
 public:
  // Throws HResultError (RPC_E_CHANGED_MODE when the thread is already
  // initialised in the other mode). Nesting is allowed.
  explicit ThreadInitialization(DWORD co_init = COINIT_APARTMENTTHREADED)
      : result_(ThrowIfFailed(CoInitializeEx(nullptr, co_init))) {}
  ~ThreadInitialization() { CoUninitialize(); }
  ThreadInitialization(const ThreadInitialization&) = delete;
  ThreadInitialization& operator=(const ThreadInitialization&) = delete;

  // S_OK for the first initialisation of the thread, S_FALSE when nested.
  HRESULT result() const noexcept { return result_; }

 private:
  HRESULT result_;
};

}  // namespace zarvo::com
