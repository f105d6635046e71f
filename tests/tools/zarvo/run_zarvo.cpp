#include "run_zarvo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace zarvo::testing {

ZarvoResult RunZarvo(const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::string>& env, const std::optional<std::string>& typed) {
  // A variable the test sets replaces the inherited one.
  auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    if (name == "ZARVO_PASSWORD=") return true;
    return std::ranges::any_of(env, [&](const std::string& own) { return own.starts_with(name); });
  };
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e)
    if (!overridden(*e)) environment.emplace_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<std::string> argv_strings{ZARVO_TOOL_PATH};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : environment) envp.push_back(s.data());
  envp.push_back(nullptr);

  int master = -1;
  std::string terminal_name;
  if (typed) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
      return {};
    }
    terminal_name = ptsname(master);
  }
  // Held open here so that the terminal does not hang up before the tool
  // opens it, nor between its opens.
  const int slave = typed ? open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // The first terminal a session leader opens becomes its controlling one.
    if (!terminal_name.empty() && open(terminal_name.c_str(), O_RDWR | O_CLOEXEC) < 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::thread writer([fd = in[1], &input] {
    // A tool that exits before reading all its input must give this thread
    // EPIPE, not kill the test process with SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  ZarvoResult result;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string* sinks[3] = {&result.out, &result.err, &result.screen};
  bool entered = false;
  // The terminal stays readable until the tool exits; the pipes end it.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 3, 10000) <= 0) {
      ADD_FAILURE() << "zarvo did not finish; terminal showed: " << result.screen;
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        if (i < 2) close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (typed && !entered && result.screen.find("Pass phrase: ") != std::string::npos) {
      const std::string line = *typed + "\n";
      EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      entered = true;
    }
  }
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  if (slave >= 0) close(slave);
  if (master >= 0) {
    // What the tool wrote last may still wait in the terminal.
    char buffer[4096];
    pollfd last{master, POLLIN, 0};
    while (poll(&last, 1, 0) > 0 && (last.revents & POLLIN)) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      result.screen.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace zarvo::testing
