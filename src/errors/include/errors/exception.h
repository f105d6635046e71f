// The base of every error the system raises inside a member.
//
// Failures travel as exceptions until an automation member converts them to
// an HRESULT and error information (FailureToHResult); the message becomes
// the description. The system's own errors reach the client as
// E_UNEXPECTED; only EHResultError, the error of a failed platform or
// component call, keeps a code of its own.
//
// A named error class (one fixed message each) is one line:
//
//   class ERegistryInfo : public Exception { using Exception::Exception; };
#pragma once

#include <string>
#include <utility>

#include "com/error.h"

namespace zarvo {

class Exception : public com::HResultError {
 public:
  // `message` is UTF-8 text shown to the user as it is. `help_context` is the
  // help topic handed on with the error information (0: none).
  explicit Exception(std::string message, int help_context = 0)
      : HResultError(MessageAsGiven{}, E_UNEXPECTED, std::move(message), Details(help_context)) {}

  int help_context() const noexcept { return static_cast<int>(HResultError::help_context()); }

 protected:
  // For the errors that carry a code and error information of their own;
  // an empty `message` becomes the system's text for `code`.
  Exception(HRESULT code, std::string message, com::ErrorDetails details)
      : HResultError(code, std::move(message), std::move(details)) {}

 private:
  static com::ErrorDetails Details(int help_context) {
    com::ErrorDetails details;
    details.help_context = static_cast<DWORD>(help_context);
    return details;
  }
};

}  // namespace zarvo
