#include "support/regsvr.h"

#include <sys/wait.h>

#include <cstdio>

#include "support/temp_dir.h"

namespace zarvo::testing {

int RunRegsvr(const std::string& arguments, std::string* output) {
  std::string command = (BuildDir() / "bin" / "regsvr").string() + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zarvo::testing
