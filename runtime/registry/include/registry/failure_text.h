// Why the last Reg* call of this thread failed, where the error code alone
// cannot say (a mounted subtree whose server cannot be reached, a mount table
// that is refused). Not a platform call.
#pragma once

#include <string>
#include <string_view>

namespace zarvo::registry {

// One line naming the mount (or table file) and the cause, never a password;
// empty when the thread's last Reg* call succeeded or failed for a reason its
// code tells fully.
std::string LastFailureText();

// A tool's message for a failed Reg* call: `message` (the sentence its code
// stands for) followed by LastFailureText() when there is one, on one line:
// "Access is denied: registry mount HKEY_LOCAL_MACHINE\Software\Shared: ...".
// Call it before any other Reg* call of the thread.
std::string WithFailureText(std::string_view message);

}  // namespace zarvo::registry
