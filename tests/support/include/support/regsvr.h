// Registering a server library the way a user does: with the built regsvr
// tool, in whatever registry the test has pointed the process at.
#pragma once

#include <string>

namespace zarvo::testing {

// Runs BuildDir()/bin/regsvr with `arguments`; answers its exit status (-1
// when it did not exit normally) and, when asked, its output (stdout and
// stderr together).
int RunRegsvr(const std::string& arguments, std::string* output = nullptr);

}  // namespace zarvo::testing
