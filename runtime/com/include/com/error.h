// The runtime's one exception type and its conversion back to an HRESULT.
//
// Inside the runtime, failures are thrown; every function reachable through
// a vtable or with C linkage is noexcept and ends in HResultFromException()
// (or Guarded()), the one place where exceptions become HRESULTs.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "base/hresult.h"

namespace zarvo::com {

// A failed HRESULT with an optional message (UTF-8). An empty message means
// "the system's text for the code".
class ZARVO_EXPORT HResultError : public std::exception {
 public:
  explicit HResultError(HRESULT code, std::string message = {}) : code_(code), message_(std::move(message)) {}
  HRESULT code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.empty() ? "HRESULT failure" : message_.c_str(); }

 private:
  HRESULT code_;
  std::string message_;
};

// Throws HResultError when `hr` is a failure code; returns it otherwise (so
// S_FALSE stays visible to the caller).
inline HRESULT ThrowIfFailed(HRESULT hr, std::string message = {}) {
  if (FAILED(hr)) throw HResultError(hr, std::move(message));
  return hr;
}

// The HRESULT of the exception being handled: HResultError's own code,
// E_OUTOFMEMORY for allocation failure, E_UNEXPECTED for anything else.
// REQUIRES: called inside a catch block.
ZARVO_EXPORT HRESULT HResultFromException() noexcept;

// Runs `body` and returns S_OK, or the HRESULT of what it threw. For vtable
// entries of the runtime's own objects, which publish no error information.
template <typename Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (...) {
    return HResultFromException();
  }
}

}  // namespace zarvo::com
