// A machine of a fleet, as far as a test can tell one apart: a local hive
// directory of its own (ZARVO_REGISTRY_DIR) and the built tools run there,
// each a process of its own. Everything else (the mount table, the libpq
// password file, the pass phrase) comes from the test process's environment,
// as every machine of a fleet is configured alike.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::fleet::testing {

struct ToolRun {
  int status = -1;  // the exit status; -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

// A tool left running, its standard output read line by line; stopped
// (SIGTERM, then reaped) when the object goes.
class RunningTool {
 public:
  RunningTool(pid_t pid, int output, std::filesystem::path errors);
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // The next complete line of its standard output (without the newline), or
  // nothing when none arrived within `timeout` or the output ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // What it has written to standard error so far.
  std::string Errors() const;

 private:
  pid_t pid_;
  int output_;
  std::filesystem::path errors_;
  std::string pending_;
};

class Machine {
 public:
  // `hive_dir` must exist and outlive the machine; its tools keep their
  // standard error there.
  explicit Machine(std::filesystem::path hive_dir) : hive_dir_(std::move(hive_dir)) {}

  const std::filesystem::path& hive_dir() const { return hive_dir_; }

  // Runs the built tool `argv[0]` (bin/ of the build) with the other
  // arguments and `input` on standard input, to its end; `env` entries
  // ("NAME=value") replace inherited variables of the same name.
  ToolRun Run(const std::vector<std::string>& argv, const std::string& input = {},
              const std::vector<std::string>& env = {}) const;
  // Starts it and leaves it running. REQUIRES: the caller checks that the
  // result is not null (a tool that could not be started).
  std::unique_ptr<RunningTool> Start(const std::vector<std::string>& argv) const;
  // Registers the database component and the system with the real regsvr.
  void RegisterServer() const;

 private:
  pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::filesystem::path& input, int output_fd, const std::filesystem::path& output_file,
              const std::filesystem::path& errors) const;

  std::filesystem::path hive_dir_;
};

}  // namespace zarvo::fleet::testing
