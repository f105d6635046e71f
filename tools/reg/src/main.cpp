#include <iostream>
#include <string>
#include <vector>

#include "reg_commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zarvo::reg::RunReg(args, std::cout, std::cerr);
}
