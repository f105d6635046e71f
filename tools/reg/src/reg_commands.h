// The reg tool's operations, each given its parsed arguments. Output goes to
// `out`; failures raise ToolError (one line, the tool exits with 1).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "reg_format.h"

namespace zarvo::reg {

// Runs `reg ARGS...` (UTF-8 arguments without the program name) and returns
// the exit status; messages for failures go to `err`.
int RunReg(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zarvo::reg
