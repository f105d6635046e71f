// The base of every error the system raises inside a member.
//
// Failures travel as exceptions until an automation member converts them to
// an HRESULT and error information; the message becomes the description.
// Named error classes (one fixed message each) derive from `Exception`; so
// does the error that carries a failing platform call's HRESULT.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace zarvo {

class Exception : public std::exception {
 public:
  // `message` is UTF-8 text shown to the user as it is. `help_context` is the
  // help topic handed on with the error information (0: none).
  explicit Exception(std::string message, int help_context = 0)
      : message_(std::move(message)), help_context_(help_context) {}

  const std::string& message() const noexcept { return message_; }
  int help_context() const noexcept { return help_context_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  int help_context_;
};

}  // namespace zarvo
