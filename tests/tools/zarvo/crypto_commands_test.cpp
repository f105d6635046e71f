// Runs the zarvo binary as a user would: text on standard input, pass phrase
// from a file or the environment, and no controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/orvo_crypto_utils.h"
#include "support/temp_dir.h"
#include "text/code_page.h"

extern char** environ;

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
  std::string screen;  // what the terminal showed, when there was one
};

// Runs the tool in a new session with the caller's environment less
// ZARVO_PASSWORD, plus `env`. Without `typed` the session has no terminal to
// prompt on; with it, a pseudo-terminal becomes the controlling terminal and
// `typed` plus a newline is entered once the pass-phrase prompt shows.
Result RunZarvo(const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& env = {}, const std::optional<std::string>& typed = {}) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "ZARVO_PASSWORD=", 15) != 0) environment.emplace_back(*e);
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
  Result result;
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

std::string WithoutNewline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class ZarvoCryptoCommands : public ::testing::Test {
 protected:
  std::string PasswordFile(const std::string& content) {
    const auto path = dir_.path() / "pass";
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  zarvo::testing::TempDir dir_;
};

TEST_F(ZarvoCryptoCommands, RoundTripWithEnvironmentPassPhrase) {
  const std::string plain = "Provider=SQLite;Data Source=/tmp/app.db";
  const Result encrypted = RunZarvo({"encrypt"}, plain + "\n", {"ZARVO_PASSWORD=secreto"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.err, "");
  EXPECT_EQ(encrypted.out.back(), '\n');
  const std::string stored = WithoutNewline(encrypted.out);
  // What the tool prints is what the server stores: the library reads it.
  EXPECT_EQ(zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(stored), u"secreto"), plain);

  const Result decrypted = RunZarvo({"decrypt"}, encrypted.out, {"ZARVO_PASSWORD=secreto"});
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, plain + "\n");
}

TEST_F(ZarvoCryptoCommands, RoundTripWithPasswordFile) {
  // One trailing newline of the file is not part of the pass phrase.
  const std::string file = PasswordFile("clave larga\n");
  const Result encrypted = RunZarvo({"encrypt", "--password-file", file}, "Host=db;Password=x\r\n",
                                    {"ZARVO_PASSWORD=ignored"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(WithoutNewline(encrypted.out)), u"clave larga"),
            "Host=db;Password=x");
  const Result decrypted = RunZarvo({"decrypt", "--password-file=" + file}, encrypted.out);
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, "Host=db;Password=x\n");
}

TEST_F(ZarvoCryptoCommands, TextKeepsItsLinesExceptOneTrailingNewline) {
  const Result encrypted = RunZarvo({"encrypt"}, "a\nb\n\n", {"ZARVO_PASSWORD=p"});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  const Result decrypted = RunZarvo({"decrypt"}, WithoutNewline(encrypted.out), {"ZARVO_PASSWORD=p"});
  EXPECT_EQ(decrypted.out, "a\nb\n\n");
}

TEST_F(ZarvoCryptoCommands, NonAsciiTextRoundTripsThroughTheAnsiCodePage) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // é and € have bytes of their own
      {"x\xE4\xB8\xADy", "x?y"},                                 // U+4E2D has none
      {"\xF0\x9F\x98\x80", "?"},                                 // one '?' per code point
  };
  for (const auto& c : cases) {
    const Result encrypted = RunZarvo({"encrypt"}, c.input, {"ZARVO_PASSWORD=p\xC3\xA9"});
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    const Result decrypted = RunZarvo({"decrypt"}, encrypted.out, {"ZARVO_PASSWORD=p\xC3\xA9"});
    ASSERT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_EQ(decrypted.out, c.output + "\n") << c.input;
  }
  // The pass phrase goes through the code page too: é is one byte 0xE9.
  const Result encrypted = RunZarvo({"encrypt"}, "t", {"ZARVO_PASSWORD=p\xC3\xA9"});
  EXPECT_EQ(zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(WithoutNewline(encrypted.out)), u"p\u00e9"), "t");
}

TEST_F(ZarvoCryptoCommands, EmptyEnvironmentPassPhraseIsAPassPhrase) {
  const Result encrypted = RunZarvo({"encrypt"}, "", {"ZARVO_PASSWORD="});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.out.size(), 45u);
  EXPECT_EQ(RunZarvo({"decrypt"}, encrypted.out, {"ZARVO_PASSWORD="}).out, "\n");
}

TEST_F(ZarvoCryptoCommands, FailuresPrintOneLineAndExitWithOne) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> env;
    std::string message;
  };
  const Case cases[] = {
      {{"decrypt"}, "Zm9vYmFy" "Zm9vYmFy" "Zm9vYmFy" "Zm9vYmFy" "Zm9vYmFy" "Zm9\n", {"ZARVO_PASSWORD=p"},
       "zarvo decrypt: Invalid Base64 Character"},  // 44 - 1 characters
      {{"decrypt"}, "Zm9vYmFy\n", {"ZARVO_PASSWORD=p"}, "zarvo decrypt: Invalid file format"},
      {{"decrypt"}, "", {"ZARVO_PASSWORD=p"}, "zarvo decrypt: Invalid file format"},
      {{"decrypt"}, "Zm9v Zm9v\n", {"ZARVO_PASSWORD=p"}, "zarvo decrypt: Invalid Base64 Character"},
      {{"encrypt"}, "x", {}, "zarvo encrypt: no pass phrase: give --password-file FILE or set ZARVO_PASSWORD "
                            "(no terminal to ask on)"},
      {{"decrypt"}, "x", {}, "zarvo decrypt: no pass phrase: give --password-file FILE or set ZARVO_PASSWORD "
                            "(no terminal to ask on)"},
      {{"encrypt", "--password", "x"}, "x", {}, "zarvo encrypt: pass phrases are never taken from the command "
                                              "line; use --password-file FILE or ZARVO_PASSWORD"},
      {{"encrypt", "--password-file"}, "x", {}, "zarvo encrypt: --password-file needs a file name"},
      {{"encrypt", "--password-file", "/nonexistent/pass"}, "x", {},
       "zarvo encrypt: cannot read password file '/nonexistent/pass': No such file or directory"},
      {{"encrypt", "extra"}, "x", {"ZARVO_PASSWORD=p"}, "zarvo encrypt: unexpected argument 'extra'"},
      {{"frobnicate"}, "", {}, "zarvo: unknown command 'frobnicate' (see 'zarvo --help')"},
  };
  for (const auto& c : cases) {
    const Result result = RunZarvo(c.args, c.input, c.env);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_EQ(result.err, c.message + "\n");
    EXPECT_EQ(result.out, "") << c.message;
  }
}

TEST_F(ZarvoCryptoCommands, WrongLengthProtectedTextIsRejected) {
  const Result encrypted = RunZarvo({"encrypt"}, "Data Source=a.db", {"ZARVO_PASSWORD=p"});
  ASSERT_EQ(encrypted.status, 0);
  const std::string stored = WithoutNewline(encrypted.out);
  for (const std::string& text : {stored.substr(0, stored.size() - 1), stored + "A", stored.substr(0, 40)}) {
    const Result result = RunZarvo({"decrypt"}, text, {"ZARVO_PASSWORD=p"});
    EXPECT_EQ(result.status, 1) << text;
    EXPECT_NE(result.err, "") << text;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
  }
}

TEST_F(ZarvoCryptoCommands, PromptsOnTheTerminalWithoutEcho) {
  const Result encrypted = RunZarvo({"encrypt"}, "Data Source=t.db\n", {}, "de la terminal");
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.screen.find("de la terminal"), std::string::npos) << encrypted.screen;
  EXPECT_NE(encrypted.screen.find("Pass phrase: "), std::string::npos);
  EXPECT_EQ(zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(WithoutNewline(encrypted.out)), u"de la terminal"),
            "Data Source=t.db");

  const Result decrypted = RunZarvo({"decrypt"}, encrypted.out, {}, "de la terminal");
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, "Data Source=t.db\n");
}

TEST_F(ZarvoCryptoCommands, EnvironmentPassPhraseIsPreferredToThePrompt) {
  const Result encrypted = RunZarvo({"encrypt"}, "x", {"ZARVO_PASSWORD=env"}, "typed");
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.screen, "");
  EXPECT_EQ(zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(WithoutNewline(encrypted.out)), u"env"), "x");
}

TEST_F(ZarvoCryptoCommands, HelpListsTheCommands) {
  const Result help = RunZarvo({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("encrypt"), std::string::npos);
  EXPECT_NE(help.out.find("decrypt"), std::string::npos);
  const Result command_help = RunZarvo({"decrypt", "--help"}, "");
  EXPECT_EQ(command_help.status, 0);
  EXPECT_NE(command_help.out.find("usage: zarvo decrypt"), std::string::npos);
  EXPECT_EQ(RunZarvo({}, "").status, 1);
}

}  // namespace
