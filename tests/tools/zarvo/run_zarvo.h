// Runs the zarvo binary as a user would, in a session of its own: text on
// standard input, the caller's environment less ZARVO_PASSWORD plus what the
// test adds (replacing inherited variables of the same names), and
// optionally a terminal to type a pass phrase on.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zarvo::testing {

struct ZarvoResult {
  int status = -1;
  std::string out;
  std::string err;
  std::string screen;  // what the terminal showed, when there was one
};

// Without `typed` the session has no terminal to prompt on; with it, a
// pseudo-terminal becomes the controlling terminal and `typed` plus a
// newline is entered once the pass-phrase prompt shows.
ZarvoResult RunZarvo(const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::string>& env = {}, const std::optional<std::string>& typed = {});

}  // namespace zarvo::testing
