// EHResultError: the error raised inside a member when a platform call or a
// call through another object's interface fails, and the checked calls that
// raise it (thin forms of the runtime's ones, automation/errors.h).
#pragma once

#include <string>

#include "automation/errors.h"
#include "base/hresult.h"
#include "errors/exception.h"

namespace zarvo::server {

class EHResultError : public Exception {
 public:
  // `message` is UTF-8; an empty one becomes SystemTextFor(code). `source`
  // and `help_file` are what the failing component supplied (may be empty).
  explicit EHResultError(HRESULT code, std::string message = {}, std::string source = {}, std::string help_file = {},
                         int help_context = 0);

  // The failure of a call as the runtime's checked call reports it (the
  // callee's trimmed description, source, help file and help context).
  explicit EHResultError(com::HResultError&& failure);

  // A platform call whose HRESULT the system tests failed with `code`: the
  // message is the system's text for the code.
  static EHResultError FromPlatformCall(HRESULT code) { return EHResultError(code); }

  // A call through another object's interface failed with `code`. Takes
  // (and so clears) the calling thread's error information: its
  // description, without trailing spaces, control characters and periods,
  // becomes the message, with its source, help file and help context. No
  // error information, or an empty description: the system's text.
  static EHResultError FromInterfaceCall(HRESULT code) {
    return EHResultError(automation::CalleeFailure(code, true));
  }
};

// The system's text for `code` (UTF-8, without trailing spaces, control
// characters and periods), or "OLE error XXXXXXXX" (the code as eight
// upper-case hexadecimal digits) when the system has none.
inline std::string SystemTextFor(HRESULT code) { return com::ErrorText(code); }

// Removes trailing spaces, control characters and periods.
using com::TrimDescription;

// Checked calls: a negative `hr` raises EHResultError; anything else is
// returned, so that S_FALSE stays visible to the caller.
//
//   CheckPlatformCall(CoCreateInstance(...));        // object creation, look-ups
//   CheckInterfaceCall(connection->Open(...));       // calls through dual interfaces
//   CheckInterfaceCall(connection->Open(...), connection.get(), IID__Connection);
//
// The last form trusts the thread's error information only when the callee
// says, through ISupportErrorInfo, that it publishes it for that interface.
inline HRESULT CheckPlatformCall(HRESULT hr) { return com::ThrowIfFailed<EHResultError>(hr); }
inline HRESULT CheckInterfaceCall(HRESULT hr) { return automation::Check<EHResultError>(hr); }
inline HRESULT CheckInterfaceCall(HRESULT hr, IUnknown* callee, REFIID iid) {
  return automation::Check<EHResultError>(hr, callee, iid);
}

}  // namespace zarvo::server
