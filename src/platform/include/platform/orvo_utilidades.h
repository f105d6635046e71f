// `OrvoUtilidades`: the system's small helpers for identifiers and questions.
#pragma once

#include <string>
#include <string_view>

#include "ui/window.h"

namespace zarvo::platform {

// A new identifier in registry form: "{", 8-4-4-4-12 upper-case hexadecimal
// digits, "}" (38 characters). Asks the platform's generator again when it
// fails, a bounded number of times; then raises EHResultError with the
// generator's last HRESULT, so a broken generator fails the caller instead
// of hanging it.
std::u16string NewGuidString();

// A modal Yes/No question with the question icon, owned by the thread's
// active window. True when the user answers Yes. With no display there is
// nobody to ask: the answer is No.
bool QuestionBox(const std::u16string& question, const std::u16string& caption);

// The error box by which the system shows a failure to the user: a modal
// box owned by `owner` (null: no owner) with `message` (UTF-8) as the text,
// "." appended as for the construction-failure box, its caption "RER
// Error", an OK button and the stop icon. With no display the text goes to
// standard error instead; nothing is raised.
void ErrorBox(HWND owner, std::string_view message) noexcept;

}  // namespace zarvo::platform
