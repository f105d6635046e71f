// The runtime's one exception type and its conversion back to an HRESULT.
//
// Inside the runtime, failures are thrown; every function reachable through
// a vtable or with C linkage is noexcept and ends in HResultFromException()
// (or Guarded()), or, for objects that publish error information, in
// automation::PublishFailure (automation/errors.h). Those are the only
// places where exceptions become HRESULTs.
//
// Every error class of every layer derives from HResultError: the system's
// own `Exception` is an HResultError whose code is E_UNEXPECTED, its
// `EHResultError` one that keeps the code of the call that failed.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "base/hresult.h"
#include "com/guid.h"

namespace zarvo::com {

// What a failure says about itself, in the fields of an error-information
// object. Texts are UTF-8.
struct ErrorDetails {
  std::string source;     // who raised it ("ADODB.Connection"); empty: not said
  std::string help_file;  // empty: none
  DWORD help_context = 0;
  GUID interface_id{};    // the interface the failure is reported for; GUID_NULL: not said
};

// A failed HRESULT with a message and, when the failing component supplied
// them, the other fields of its error information.
class ZARVO_EXPORT HResultError : public std::exception {
 public:
  // `message` is UTF-8; an empty one becomes ErrorText(code).
  explicit HResultError(HRESULT code, std::string message = {}, ErrorDetails details = {});

  HRESULT code() const noexcept { return code_; }
  // UTF-8; not empty unless a derived class gave it so (MessageAsGiven).
  const std::string& message() const noexcept { return message_; }
  const std::string& source() const noexcept { return details_.source; }
  const std::string& help_file() const noexcept { return details_.help_file; }
  DWORD help_context() const noexcept { return details_.help_context; }
  const GUID& interface_id() const noexcept { return details_.interface_id; }
  const ErrorDetails& details() const noexcept { return details_; }
  const char* what() const noexcept override { return message_.c_str(); }

 protected:
  // For error classes whose message is theirs to the letter, also when empty.
  struct MessageAsGiven {};
  HResultError(MessageAsGiven, HRESULT code, std::string message, ErrorDetails details) noexcept
      : code_(code), message_(std::move(message)), details_(std::move(details)) {}

 private:
  HRESULT code_;
  std::string message_;
  ErrorDetails details_;
};

// Removes trailing spaces, control characters and periods: how a
// description reads once it is part of another report.
ZARVO_EXPORT std::string TrimDescription(std::string text);

// The system's text for `code` (UTF-8, trimmed as TrimDescription trims),
// or "OLE error XXXXXXXX" (eight upper-case hexadecimal digits) when it has
// none.
ZARVO_EXPORT std::string ErrorText(HRESULT code);

// Throws `Error(hr)` when `hr` is a failure code; returns it otherwise (so
// S_FALSE stays visible to the caller). The thread's error information is
// neither read nor cleared: for calls whose HRESULT alone is the report
// (object creation, look-ups). Calls through another object's interface go
// through automation::Check instead.
template <typename Error = HResultError>
HRESULT ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw Error(hr);
  return hr;
}
inline HRESULT ThrowIfFailed(HRESULT hr, std::string message) {
  if (FAILED(hr)) throw HResultError(hr, std::move(message));
  return hr;
}

// The HRESULT of the exception being handled: an HResultError's own code
// when it is a failure code, else E_UNEXPECTED; E_OUTOFMEMORY for allocation
// failure; `other` for any other std::exception; E_UNEXPECTED for anything
// else. REQUIRES: called inside a catch block.
ZARVO_EXPORT HRESULT HResultFromException(HRESULT other = E_UNEXPECTED) noexcept;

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
