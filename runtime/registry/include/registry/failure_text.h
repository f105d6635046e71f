// Why the last Reg* call of this thread failed, where the error code alone
// cannot say (a mounted subtree whose server cannot be reached, a mount table
// that is refused). Not a platform call.
#pragma once

#include <string>

namespace zarvo::registry {

// One line naming the mount (or table file) and the cause, never a password;
// empty when the thread's last Reg* call succeeded or failed for a reason its
// code tells fully.
std::string LastFailureText();

}  // namespace zarvo::registry
