/*
 * Runs the built tools as processes of their own, each seeing ZARVO_REGISTRY_DIR set to this
 * machine's hive directory on top of the test process's environment. Spawn resolves the tool in
 * the build's bin directory, builds the argument and environment arrays and redirects the three
 * standard streams. Run feeds standard input from a file, waits for the exit and reads back the
 * output and error files. Start instead sends standard output into a pipe whose read end it hands
 * to a RunningTool, which splits what arrives into lines. RegisterServer is two Runs of regsvr.
 */
#include "machine.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

extern char** environ;

namespace zarvo::fleet::testing {

namespace {

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Blocks until the child ends; a failed wait or a death by signal (such as the destructor's
// SIGTERM) both give -1.
int ExitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunningTool::RunningTool(pid_t pid, int output, std::filesystem::path errors)
    : pid_(pid), output_(output), errors_(std::move(errors)) {}

// Reaping after the signal leaves no zombie behind; the pipe is closed only once the child is
// gone.
RunningTool::~RunningTool() {
  kill(pid_, SIGTERM);
  ExitStatus(pid_);
  close(output_);
}

// A line already buffered is returned without touching the pipe. One read may bring several lines
// or half of one; the rest stays in pending_ for the next call, and a last line without its
// newline is never returned.
std::optional<std::string> RunningTool::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{output_, POLLIN, 0};
    // Checking `left` first matters: a negative timeout would make poll wait forever. A timeout, a
    // poll error, end of output (read gives 0) or a read error all answer nothing.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string RunningTool::Errors() const { return FileText(errors_); }

pid_t Machine::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::filesystem::path& input, int output_fd, const std::filesystem::path& output_file,
                     const std::filesystem::path& errors) const {
  std::vector<std::string> arguments = argv;
  // argv must not be empty; argv[0] is a bare tool name, e.g. "zarvo" becomes <build>/bin/zarvo.
  arguments[0] = (zarvo::testing::BuildDir() / "bin" / argv[0]).string();
  std::vector<std::string> own = env;
  own.push_back("ZARVO_REGISTRY_DIR=" + hive_dir_.string());
  // An inherited entry is dropped when an entry of `own` starts with its name and '=', e.g.
  // "PATH=..." goes if own holds "PATH=/x". An entry with no '=' yields an empty name and is
  // always dropped, since own is never empty.
  auto replaced = [&own](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    return std::ranges::any_of(own, [&](const std::string& mine) { return mine.starts_with(name); });
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) environment.emplace_back(*entry);
  }
  environment.insert(environment.end(), own.begin(), own.end());
  // These pointers point into `arguments` and `environment`, which stay alive through posix_spawn.
  std::vector<char*> args, envp;
  for (std::string& a : arguments) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  if (output_fd >= 0) {
    // The pipe's descriptors are close-on-exec, but the copy made on descriptor 1 is not, so the
    // child keeps its standard output while its copies of both pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn answers an error number itself rather than setting errno.
  if (failed != 0) {
    ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(failed);
    return -1;
  }
  return pid;
}

ToolRun Machine::Run(const std::vector<std::string>& argv, const std::string& input,
                     const std::vector<std::string>& env) const {
  // Fixed names: each Run overwrites the previous Run's files on this machine.
  const auto input_file = hive_dir_ / "tool-input";
  const auto output_file = hive_dir_ / "tool-output";
  const auto errors_file = hive_dir_ / "tool-errors";
  std::ofstream(input_file, std::ios::binary) << input;
  ToolRun run;
  const pid_t pid = Spawn(argv, env, input_file, -1, output_file, errors_file);
  if (pid < 0) return run;
  // Output files are read only after the exit, so they hold everything the tool wrote.
  run.status = ExitStatus(pid);
  run.out = FileText(output_file);
  run.err = FileText(errors_file);
  return run;
}

std::unique_ptr<RunningTool> Machine::Start(const std::vector<std::string>& argv) const {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return nullptr;
  }
  // Named after the tool, e.g. "errors-of-zarvo", so a Run meanwhile, which truncates
  // "tool-errors", leaves it alone.
  const auto errors_file = hive_dir_ / ("errors-of-" + argv[0]);
  const pid_t pid = Spawn(argv, {}, "/dev/null", output[1], {}, errors_file);
  // The parent's copy of the write end must go, or the child's exit would never show as end of
  // output.
  close(output[1]);
  if (pid < 0) {
    close(output[0]);
    return nullptr;
  }
  return std::make_unique<RunningTool>(pid, output[0], errors_file);
}

void Machine::RegisterServer() const {
  // ASSERT_EQ returns from this function, so a failed first registration skips the second.
  for (const char* library : {"libzado.so", "libZarvoConnections.so"}) {
    const ToolRun registered = Run({"regsvr", "/s", (zarvo::testing::BuildDir() / "lib" / library).string()});
    ASSERT_EQ(registered.status, 0) << registered.out << registered.err;
  }
}

}  // namespace zarvo::fleet::testing
