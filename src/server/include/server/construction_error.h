// The report of an object that could not be constructed: a message box for
// the user (when the class shows errors) and E_UNEXPECTED for the caller.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "base/types.h"

namespace zarvo::server {

// MB_OK | MB_ICONSTOP | MB_SETFOREGROUND, with no owner window.
inline constexpr UINT kConstructionErrorStyle = 0x10010;
inline constexpr char16_t kConstructionErrorCaption[] = u"RER Error";

// The text shown for an error message: the message with "." appended when
// it is not empty and its last character's code is above that of "."
// ("abc" -> "abc.", "abc." and "f(x)" unchanged).
std::string ConstructionErrorText(std::string_view message);

// Shows the construction-failure box for `message` (UTF-8).
void ShowConstructionError(std::string_view message) noexcept;

// What CreateInstance does when construction raised `error`: shows the box
// with the error's description when `show_errors` is on, and returns
// E_UNEXPECTED.
HRESULT ReportConstructionFailure(const std::exception_ptr& error, bool show_errors) noexcept;

}  // namespace zarvo::server
