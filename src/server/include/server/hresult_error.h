// EHResultError: the error raised inside a member when a platform call or a
// call through another object's interface fails, and the checked-call
// helpers that raise it.
#pragma once

#include <string>

#include "base/hresult.h"
#include "errors/exception.h"

namespace zarvo::server {

class EHResultError : public Exception {
 public:
  // `message` is UTF-8; an empty one becomes SystemTextFor(code). `source`
  // and `help_file` are what the failing component supplied (may be empty).
  explicit EHResultError(HRESULT code, std::string message = {}, std::string source = {}, std::string help_file = {},
                         int help_context = 0);

  // A platform call whose HRESULT the system tests failed with `code`: the
  // message is the system's text for the code.
  static EHResultError FromPlatformCall(HRESULT code);

  // A call through another object's interface failed with `code`. Takes
  // (and so clears) the calling thread's error information: its
  // description, without trailing spaces, control characters and periods,
  // becomes the message, with its source, help file and help context. No
  // error information, or an empty description: the system's text.
  static EHResultError FromInterfaceCall(HRESULT code);

  HRESULT code() const noexcept { return code_; }
  const std::string& source() const noexcept { return source_; }
  const std::string& help_file() const noexcept { return help_file_; }

 private:
  HRESULT code_;
  std::string source_;
  std::string help_file_;
};

// The system's text for `code` (UTF-8, without trailing spaces, control
// characters and periods), or "OLE error XXXXXXXX" (the code as eight
// upper-case hexadecimal digits) when the system has none.
std::string SystemTextFor(HRESULT code);

// Removes trailing spaces, control characters and periods.
std::string TrimDescription(std::string text);

// Checked calls: a negative `hr` raises EHResultError; anything else is
// returned, so that S_FALSE stays visible to the caller.
//
//   CheckPlatformCall(CoCreateInstance(...));        // object creation, look-ups
//   CheckInterfaceCall(connection->Open(...));       // calls through dual interfaces
HRESULT CheckPlatformCall(HRESULT hr);
HRESULT CheckInterfaceCall(HRESULT hr);

}  // namespace zarvo::server
