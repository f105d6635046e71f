// The regsvr binary on what is not a server library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// finished stays false when regsvr had to be killed at the deadline, and err is then left empty.
// status is -1 both in that case and when the child ended by a signal rather than by exiting.
struct Outcome {
  bool finished = false;
  int status = -1;
  std::string err;
};

// Runs regsvr on `library`, killing it when it has not ended within 20 s.
Outcome RunRegsvr(const fs::path& library, const fs::path& scratch) {
  std::string program = (zarvo::testing::BuildDir() / "bin" / "regsvr").string();
  fs::path err_file = scratch / "err";
  pid_t pid = fork();
  if (pid == 0) {
    // The child sends its standard error into scratch/err before exec, so the parent can read
    // regsvr's diagnostics from that file after reaping it. If exec fails, the child leaves
    // through _exit with 127, which skips the parent's exit handlers.
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::execl(program.c_str(), program.c_str(), "/s", library.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop polls without blocking every 20 ms. Past the deadline it sends SIGKILL and then does
  // a blocking waitpid, which reaps the child so no zombie is left behind.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  outcome.finished = true;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The file is read only after the child has ended, so the text is complete.
  std::ifstream in(err_file, std::ios::binary);
  outcome.err.assign(std::istreambuf_iterator<char>(in), {});
  return outcome;
}

class Regsvr : public zarvo::testing::RegistrySandbox {
 protected:
  zarvo::testing::TempDir scratch_;
};

TEST_F(Regsvr, RefusesWhatIsNotARegularFileWithOneLine) {
  fs::path fifo = scratch_.path() / "server.so";
  // Opening a FIFO for reading blocks until a writer appears. A regsvr that opened this path would
  // therefore hang until the 20 s kill, and finished would fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path library;
    const char* message;
  };
  for (const Case& c : {Case{fifo, "not a regular file"}, Case{scratch_.path(), "not a regular file"},
                        Case{scratch_.path() / "missing.so", "No such file"}}) {
    SCOPED_TRACE(c.library.string());
    Outcome r = RunRegsvr(c.library, scratch_.path());
    ASSERT_TRUE(r.finished) << "regsvr did not end";
    EXPECT_EQ(r.status, 1);
    // This holds only if the first newline is the last character, meaning exactly one line. With
    // an empty err both sides are npos, so it is the message check below that rules out silence.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
