// Errors at the binary boundary of an automation object: the one checked
// call (a failing HRESULT from another object becomes an exception carrying
// that object's error information) and the one conversion back (the
// exception in flight becomes an HRESULT and the thread's error
// information). The exception type is com::HResultError (com/error.h) and
// every class derived from it.
//
//   Check(connection->Open(...), connection.get(), IID__Connection);
//
//   HRESULT STDMETHODCALLTYPE Widget::Spin() noexcept {
//     return Member(kWidgetErrors, [&] { ... });
//   }
//
// A component states its policy once, as an ErrorSource: the source name and
// interface its error information names, its help file, and what a
// std::exception that is no HResultError becomes.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "automation/error_info.h"
#include "automation/types.h"
#include "com/error.h"
#include "com/guid.h"

namespace zarvo::automation {

// ---------------------------------------------------------------- reading

// The fields of an error-information object. A field the object cannot
// answer is left empty.
struct ErrorFields {
  std::u16string description;
  com::ErrorDetails details;
};
ZARVO_EXPORT ErrorFields ReadErrorInfo(IErrorInfo& info);

// How a failed member reaches a late-bound caller: fills `exception` with
// scode `code` and takes (and so clears) the calling thread's error
// information into its source, description, help file and help context
// (zero when there is none). A null `exception` takes nothing: the caller
// can still read the thread's error information.
ZARVO_EXPORT void FillExceptionInfo(HRESULT code, EXCEPINFO* exception) noexcept;

// ---------------------------------------------------------------- the checked call

// The failure of a call through another object's interface: `code` with the
// error information the callee published, when `trusted`: its description
// (trimmed as com::TrimDescription trims; empty: the system's text), source,
// help file, help context and interface. The thread's error information is
// always taken, so that it cannot go stale; untrusted, it is dropped.
ZARVO_EXPORT com::HResultError CalleeFailure(HRESULT code, bool trusted);

// Whether `callee` says through ISupportErrorInfo that `iid` publishes
// error information.
ZARVO_EXPORT bool SupportsErrorInfo(IUnknown* callee, REFIID iid) noexcept;

// Throws `Error(CalleeFailure(hr, true))` for a failing `hr`: the thread's
// error information is trusted as the callee's. Returns `hr` otherwise (so
// S_FALSE stays visible).
// REQUIRES: Error is constructible from com::HResultError&&.
template <typename Error = com::HResultError>
HRESULT Check(HRESULT hr) {
  if (FAILED(hr)) throw Error(CalleeFailure(hr, true));
  return hr;
}

// As Check(hr), but trusts the thread's error information only when
// `callee` says through ISupportErrorInfo that `iid` publishes it; stale
// information left by someone else is cleared and not used.
template <typename Error = com::HResultError>
HRESULT Check(HRESULT hr, IUnknown* callee, REFIID iid) {
  if (FAILED(hr)) throw Error(CalleeFailure(hr, SupportsErrorInfo(callee, iid)));
  return hr;
}

// ---------------------------------------------------------------- publishing

// What a component publishes with every failure of its members.
struct ErrorSource {
  IID interface_id;          // the interface the error information names
  std::u16string prog_id;    // published as the source
  std::u16string help_file;  // empty: none is set
  // What a std::exception that is not an HResultError becomes.
  HRESULT other_exception = E_UNEXPECTED;
};

// How an error reads to the client:
//   com::HResultError (and every class derived from it): its code when that
//     is a failure code, else E_UNEXPECTED; its message and help context;
//   std::bad_alloc: E_OUTOFMEMORY with the system's text;
//   another std::exception: `other_exception` with what();
//   anything else: E_UNEXPECTED without a description.
struct FailureReport {
  HRESULT code = E_UNEXPECTED;
  bool has_description = false;
  std::string description;  // UTF-8
  DWORD help_context = 0;
};
ZARVO_EXPORT FailureReport DescribeFailure(const std::exception_ptr& error,
                                           HRESULT other_exception = E_UNEXPECTED) noexcept;

// Publishes error information for `error` on the calling thread (interface
// and source from `source`, description and help context from the error)
// and returns its HRESULT. When no error object can be made, returns
// E_UNEXPECTED and publishes nothing.
ZARVO_EXPORT HRESULT PublishFailure(const ErrorSource& source, const std::exception_ptr& error) noexcept;

// Runs a member's `body`: S_OK, or PublishFailure of what it threw.
template <typename Body>
HRESULT Member(const ErrorSource& source, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
    return S_OK;
  } catch (...) {
    return PublishFailure(source, std::current_exception());
  }
}

}  // namespace zarvo::automation
