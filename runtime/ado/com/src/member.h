// How every member of the component's objects ends: exceptions inside, one
// HRESULT with error information outside.
//
// State errors use the platform's adErr* codes (facility 0x0A) and texts;
// engine failures are E_FAIL with the engine's own message (which never
// carries a password). Either way the error information names the object
// class as its source ("ADODB.Connection", ...), so a client sees the same
// kind of report whatever the provider.
#pragma once

#include <string>
#include <utility>

#include "ado/engine/result.h"
#include "base/hresult.h"
#include "com/error.h"
#include "com/guid.h"

namespace zarvo::ado {

// The platform's ErrorValueEnum codes as HRESULTs.
inline constexpr HRESULT AdoErrorCode(int number) { return static_cast<HRESULT>(0x800A0000u | static_cast<unsigned>(number)); }
inline constexpr HRESULT kErrInvalidArgument = AdoErrorCode(3001);
inline constexpr HRESULT kErrNoCurrentRecord = AdoErrorCode(3021);
inline constexpr HRESULT kErrFeatureNotAvailable = AdoErrorCode(3251);
inline constexpr HRESULT kErrItemNotFound = AdoErrorCode(3265);
inline constexpr HRESULT kErrObjectClosed = AdoErrorCode(3704);
inline constexpr HRESULT kErrObjectOpen = AdoErrorCode(3705);
inline constexpr HRESULT kErrInvalidConnection = AdoErrorCode(3709);
inline constexpr HRESULT kErrOperationCancelled = AdoErrorCode(3712);

// Throws the error a member reports: `code` with `message` (UTF-8).
[[noreturn]] void Fail(HRESULT code, std::string message);
// The platform's texts for its state errors.
[[noreturn]] void FailClosed();            // adErrObjectClosed
[[noreturn]] void FailOpen();              // adErrObjectOpen
[[noreturn]] void FailNoCurrentRecord();   // adErrNoCurrentRecord
[[noreturn]] void FailCancelled();         // adErrOperationCancelled
[[noreturn]] void FailNotSupported();      // adErrFeatureNotAvailable
[[noreturn]] void FailInvalidArgument();   // adErrInvalidArgument
[[noreturn]] void FailInvalidConnection(); // adErrInvalidConnection
// An engine failure: E_FAIL with the engine's message.
[[noreturn]] void FailEngine(const engine::EngineError& error);

// Unwraps an engine result, throwing its failure.
template <class T>
T Take(engine::Result<T>&& result) {
  if (!result.ok()) FailEngine(result.error());
  return std::move(result).value();
}
inline void Check(const engine::Status& status) {
  if (!status.ok()) FailEngine(status.error());
}

// The component's error policy over the runtime's one conversion
// (automation::PublishFailure): the object class as the source, `iid` as the
// interface, and E_FAIL for a std::exception that is no HResultError.
// Publishes error information for the exception being handled and answers
// its HRESULT.
// REQUIRES: called inside a catch block.
HRESULT PublishCurrentException(const char16_t* source, REFIID iid) noexcept;

// Runs a member's body: S_OK, or the HRESULT of what it threw with error
// information published. Every vtable entry of the component ends here.
template <class Body>
HRESULT Member(const char16_t* source, REFIID iid, Body&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (...) {
    return PublishCurrentException(source, iid);
  }
}

// E_POINTER for a null result argument.
template <class T>
void RequireOut(T* out) {
  if (out == nullptr) Fail(E_POINTER, "A result argument is null.");
}

// Clears an out-pointer before a member does any work, so a failing member
// hands back null; E_POINTER for a null out-argument.
template <class T>
void ClearOut(T** out) {
  if (out == nullptr) Fail(E_POINTER, "A result argument is null.");
  *out = nullptr;
}

}  // namespace zarvo::ado
