// The failure convention of automation members: errors are exceptions
// inside a member and become one HRESULT plus the thread's error
// information at its vtable entry.
//
//   HRESULT TOrvoConnection::get_Description(BSTR* value) noexcept {
//     return Member(error_source_, [&] { *value = ...; }, value);
//   }
//
// Member clears the listed string, interface and VARIANT results, runs the
// work, and returns S_OK or FailureToHResult of what the work raised.
// Integer and boolean results are not listed: the work writes them.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "automation/errors.h"
#include "automation/types.h"
#include "base/hresult.h"
#include "com/guid.h"
#include "com/unknown.h"

namespace zarvo::server {

// What a class publishes with every failure of its members: its
// error-information interface, its ProgID as the source, the server's help
// file (empty: none is set). The system's own errors become E_UNEXPECTED.
using automation::ErrorSource;

// How an error that escaped a member reads to the client (the runtime's
// rules, automation/errors.h):
//   zarvo::Exception and the named classes: E_UNEXPECTED with the message
//     and help context; an EHResultError with a negative code keeps it;
//   com::HResultError raised by the runtime (also by its checked call): its
//     code when negative, else E_UNEXPECTED; its message (a callee's
//     description trimmed, or the system's text);
//   std::bad_alloc: E_OUTOFMEMORY with the system's text;
//   another std::exception: E_UNEXPECTED with what();
//   anything else: E_UNEXPECTED without a description.
using automation::FailureReport;
inline FailureReport DescribeFailure(const std::exception_ptr& error) noexcept {
  return automation::DescribeFailure(error);
}

// The HRESULT alone, for vtable entries that publish no error information.
inline HRESULT FailureCode(const std::exception_ptr& error) noexcept { return DescribeFailure(error).code; }

// Publishes the error information for `error` on the calling thread
// (interface identifier and source from `source`, description and help
// context from the error) and returns the member's HRESULT. When no error
// object can be made, returns E_UNEXPECTED and publishes nothing.
inline HRESULT FailureToHResult(const ErrorSource& source, const std::exception_ptr& error) noexcept {
  return automation::PublishFailure(source, error);
}

// Raises EHResultError(E_POINTER).
[[noreturn]] void ThrowNullResult();

// Raises EHResultError(E_POINTER) when `result` is null; else returns it.
template <typename T>
T* RequireResult(T* result) {
  if (result == nullptr) ThrowNullResult();
  return result;
}

// Empties one result before the member's work: a null string, a null
// interface, an Empty VARIANT. Whatever the caller left there is not freed:
// out-parameters arrive uninitialised. A null result pointer raises
// EHResultError(E_POINTER).
inline void ClearResult(BSTR* result) { *RequireResult(result) = nullptr; }
inline void ClearResult(VARIANT* result) {
  RequireResult(result);
  *result = VARIANT{};
  result->vt = VT_EMPTY;
}
template <typename Interface>
  requires std::is_base_of_v<IUnknown, Interface>
void ClearResult(Interface** result) {
  *RequireResult(result) = nullptr;
}

// One automation member: clears `results`, runs `work`, converts a failure.
template <typename Work, typename... Results>
HRESULT Member(const ErrorSource& source, Work&& work, Results*... results) noexcept {
  try {
    (ClearResult(results), ...);
    std::forward<Work>(work)();
    return S_OK;
  } catch (...) {
    return FailureToHResult(source, std::current_exception());
  }
}

}  // namespace zarvo::server
