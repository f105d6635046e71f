// `zarvo watch` as a user runs it: started on a fresh registry, it prints a
// line for each change the test makes through the registry API, and ends
// with status 0 on SIGINT or SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "registry/failure_text.h"
#include "registry/registry.h"
#include "registry/unique_key.h"
#include "support/registry_mount.h"
#include "support/temp_dir.h"

namespace zarvo::testing {
namespace {

using registry::UniqueKey;

// A running `zarvo watch`, its standard output and error read line by line.
class WatchProcess {
 public:
  // `environment` ("NAME=VALUE") is set in the child over what it inherits.
  explicit WatchProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
    // O_CLOEXEC keeps these pipe ends out of the exec'd program; dup2 onto 1 and 2 makes
    // descriptors without that flag, so only standard output and error reach zarvo.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // argv[0] is the binary path that execv also runs; argv points into argv_strings, so those
    // strings must stay alive until the exec.
    std::vector<std::string> argv_strings{ZARVO_TOOL_PATH, "watch"};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // putenv runs only in the forked child, so the test process keeps its environment; the
      // entries live in the child's copy of memory until exec replaces it.
      for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
      dup2(out[1], 1);
      dup2(err[1], 2);
      execv(argv[0], argv.data());
      // If execv fails the child exits 127 at once instead of going on in the test's code.
      _exit(127);
    }
    // The parent closes its write ends so a read sees end of file once the child's copies close.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  // A process that End did not reap is killed and waited for, so no child outlives its test.
  ~WatchProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // The next line of standard output (without its newline), or nullopt when
  // none comes within the time limit.
  std::optional<std::string> Line() { return NextLine(out_, out_buffer_); }
  std::optional<std::string> ErrorLine() { return NextLine(err_, err_buffer_); }

  // Sends `signal` and answers the exit status (-1: it did not exit).
  int End(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Resetting pid_ keeps the destructor from signalling a reaped process; a death by signal
    // rather than a normal exit answers -1.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Everything still unread on standard error once the process has ended.
  std::string RestOfErrors() {
    // Starts with what NextLine buffered but did not return, then reads to end of file; it is
    // meant for after End, when every writer has closed.
    std::string rest = err_buffer_;
    char chunk[4096];
    ssize_t n;
    while ((n = read(err_, chunk, sizeof chunk)) > 0) rest.append(chunk, static_cast<std::size_t>(n));
    return rest;
  }

 private:
  // Returns a buffered complete line first; otherwise polls for what is left of one 20-second
  // deadline and appends what one read gives. With "a\nb" buffered it answers "a" and keeps "b";
  // end of file, a read error or the deadline answers nullopt, and an unfinished last line is
  // never returned.
  static std::optional<std::string> NextLine(int fd, std::string& buffer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      if (auto end = buffer.find('\n'); end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_buffer_, err_buffer_;
};

class ZarvoWatch : public RegistrySandbox {};

// The key zarvo watch watches when no --key is given, as the first line it prints shows.
constexpr const char16_t* kKey = u"Software\\Orvo\\Conexiones";

// Opens the key, creating it and any missing parent, with full access; a failure is reported, and
// a default UniqueKey is still returned.
UniqueKey Create(const std::u16string& path) {
  UniqueKey key;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                            nullptr),
            ERROR_SUCCESS);
  return key;
}

// Writes REG_SZ data, creating the key if needed; the byte count includes the terminating null, so
// u"1" is 4 bytes.
void SetText(const std::u16string& path, const std::u16string& name, const std::u16string& data) {
  UniqueKey key = Create(path);
  EXPECT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

const std::u16string kBase = kKey;
const std::u16string kRecord = kBase + u"\\{A1}";

struct Step {
  const char* what;
  std::function<void()> change;
  std::vector<std::string> lines;  // in this order
};

TEST_F(ZarvoWatch, PrintsOneLinePerChangeAsItHappensWithoutValueData) {
  // Started before the key exists, so the first lines come from its creation; the value data
  // written below never appears in any line.
  WatchProcess watch({});
  ASSERT_EQ(watch.Line(), "watching\tHKCU\\Software\\Orvo\\Conexiones");  // the key does not exist yet
  const Step steps[] = {
      {"the key appears", [] { Create(kBase); }, {"added\tkey\t"}},
      {"a record", [] { Create(kRecord); }, {"added\tkey\t{A1}"}},
      {"a value", [] { SetText(kRecord, u"ConnectionString", u"secreto-1"); },
       {"added\tvalue\t{A1}\tConnectionString"}},
      {"its data changes", [] { SetText(kRecord, u"ConnectionString", u"secreto-2"); },
       {"changed\tvalue\t{A1}\tConnectionString"}},
      {"the same data again changes nothing; the next change shows",
       [] {
         // Rewriting the same data gives no line, so the next line expected is the one for the
         // default value, whose name is empty.
         SetText(kRecord, u"ConnectionString", u"secreto-2");
         SetText(kRecord, u"", u"predeterminado");
       },
       {"added\tvalue\t{A1}\t"}},
      {"names are escaped", [] { SetText(kRecord + u"\\a\tb", u"x\\y\nz", u"1"); },
       {"added\tkey\t{A1}\\a\\tb", "added\tvalue\t{A1}\\a\\tb\tx\\\\y\\nz"}},
      {"a value below an unchanged key", [] { SetText(kRecord + u"\\a\tb", u"x\\y\nz", u"2"); },
       {"changed\tvalue\t{A1}\\a\\tb\tx\\\\y\\nz"}},
      {"a value goes", [] { EXPECT_EQ(RegDeleteValueW(Create(kRecord).get(), u""), ERROR_SUCCESS); },
       {"deleted\tvalue\t{A1}\t"}},
      {"a subtree goes",
       [] { EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kRecord.c_str()), ERROR_SUCCESS); },
       {"deleted\tkey\t{A1}", "deleted\tvalue\t{A1}\tConnectionString", "deleted\tkey\t{A1}\\a\\tb",
        "deleted\tvalue\t{A1}\\a\\tb\tx\\\\y\\nz"}},
      {"the key itself goes and comes back",
       [] {
         EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kBase.c_str()), ERROR_SUCCESS);
         SetText(kBase, u"v", u"1");
       },
       {}},
  };
  for (const Step& step : steps) {
    step.change();
    for (const std::string& expected : step.lines) EXPECT_EQ(watch.Line(), expected) << step.what;
  }
  // The last step: the key went and came back; however the wake-ups fell,
  // the lines end with the key there again holding its value.
  std::vector<std::string> last;
  // Reads until the line for value v directly under the watched key; a 20-second silence fails
  // with the lines read so far.
  while (last.empty() || last.back() != "added\tvalue\t\tv") {
    std::optional<std::string> line = watch.Line();
    ASSERT_TRUE(line) << "lines so far: " << ::testing::PrintToString(last);
    last.push_back(*line);
  }
  // SIGTERM ends it with status 0 and nothing left on standard error.
  EXPECT_EQ(watch.End(SIGTERM), 0);
  EXPECT_EQ(watch.RestOfErrors(), "");
}

TEST_F(ZarvoWatch, EndsWithStatusZeroOnEitherSignal) {
  for (int signal : {SIGINT, SIGTERM}) {
    // Watches a path no step creates, with the root given explicitly.
    WatchProcess watch({"--root", "HKCU", "--key", "Software\\Elsewhere"});
    ASSERT_EQ(watch.Line(), "watching\tHKCU\\Software\\Elsewhere");
    EXPECT_EQ(watch.End(signal), 0) << strsignal(signal);
    EXPECT_EQ(watch.RestOfErrors(), "");
  }
}

TEST_F(ZarvoWatch, AKeyPathTheRegistryWouldRefuseEndsItWithOneLine) {
  // A doubled backslash and a leading one each leave an empty key name.
  for (const char* path : {"Software\\\\Orvo", "\\Software"}) {
    WatchProcess watch({"--key", path});
    EXPECT_EQ(watch.ErrorLine(), "zarvo watch: the key path '" + std::string(path) + "' has an empty name");
    // No line comes: the process writes no watching line before it stops.
    EXPECT_EQ(watch.Line(), std::nullopt);  // standard output ends empty
    EXPECT_EQ(watch.End(SIGTERM), 1);
  }
}

TEST_F(ZarvoWatch, AFailureIsOneLineAndTheWatchGoesOnWhenTheRegistryCanBeReadAgain) {
  TempDir dir;
  const std::filesystem::path table = dir.path() / "registry-mounts.conf";
  // A mount whose server nobody listens on, over the watched key.
  std::ofstream(table) << "HKCU\\Software\\Orvo = host=127.0.0.1 port=1 dbname=registry connect_timeout=2\n";
  const char* previous = std::getenv("ZARVO_REGISTRY_MOUNTS");
  const std::optional<std::string> restore = previous ? std::optional<std::string>(previous) : std::nullopt;
  // Set in the test process so the forked watch inherits it; the old value was kept to put back at
  // the end.
  setenv("ZARVO_REGISTRY_MOUNTS", table.c_str(), 1);
  WatchProcess watch({});
  // The first attempt fails on the mount and reports it as one line.
  const std::optional<std::string> failure = watch.ErrorLine();
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("zarvo watch: cannot open HKCU\\Software\\Orvo\\Conexiones: registry mount "
                                   "HKEY_CURRENT_USER\\Software\\Orvo"))
      << *failure;
  // The mount goes: the local hive serves the key, and the watch begins.
  std::ofstream(table, std::ios::trunc) << "# no mounts\n";
  // Once the table no longer mounts the key, the watch starts on the local hive and reports the
  // recovery on standard error.
  EXPECT_EQ(watch.Line(), "watching\tHKCU\\Software\\Orvo\\Conexiones");
  EXPECT_EQ(watch.ErrorLine(), "zarvo watch: HKCU\\Software\\Orvo\\Conexiones can be read again");
  // Creating the record also creates the watched key, so two added lines follow in that order.
  Create(kRecord);
  EXPECT_EQ(watch.Line(), "added\tkey\t");
  EXPECT_EQ(watch.Line(), "added\tkey\t{A1}");
  EXPECT_EQ(watch.End(SIGINT), 0);
  EXPECT_EQ(watch.RestOfErrors(), "") << "one line per failure, not per attempt";
  // Puts the environment back as it was for the tests that follow.
  if (restore) {
    setenv("ZARVO_REGISTRY_MOUNTS", restore->c_str(), 1);
  } else {
    unsetenv("ZARVO_REGISTRY_MOUNTS");
  }
}

// Two machines: this process, and a watch with a local hive directory of
// its own; the same subtree mounted from the test server for both.
TEST_F(ZarvoWatch, SeesAnotherMachinesChangeInAMountWithinASecond) {
  const std::optional<PgTestServer> server = PgTestServerFromEnvironment();
  if (!server) {
    // Without a server the test fails under CI and is skipped elsewhere.
    if (RunningInCi()) FAIL() << "no PostgreSQL test server (ZARVO_TEST_PG_*)";
    GTEST_SKIP() << "no PostgreSQL test server (run under tests/services/run-with-services)";
  }
  TempDir dir, other_machine;
  MountedSubtree mount(*server, "HKEY_CURRENT_USER\\Software\\Fleet", dir.path());
  UniqueKey definitions;
  const LSTATUS created = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Fleet\\Conexiones", 0, nullptr, 0,
                                          KEY_ALL_ACCESS, nullptr, definitions.put(), nullptr);
  // A build whose registry lacks the PostgreSQL store reports ERROR_REGISTRY_IO_FAILED with that
  // text, and the test is skipped then.
  if (created == ERROR_REGISTRY_IO_FAILED && registry::LastFailureText().ends_with("not available yet")) {
    GTEST_SKIP() << "this build's registry has no PostgreSQL store yet";
  }
  ASSERT_EQ(created, ERROR_SUCCESS) << registry::LastFailureText();
  // ZARVO_REGISTRY_DIR gives the watch a local hive of its own, so only the mounted subtree is
  // shared with this process.
  WatchProcess watch({"--key", "Software\\Fleet\\Conexiones"}, {"ZARVO_REGISTRY_DIR=" + other_machine.path().string()});
  ASSERT_EQ(watch.Line(), "watching\tHKCU\\Software\\Fleet\\Conexiones");
  const Step steps[] = {
      {"a definition", [] { SetText(u"Software\\Fleet\\Conexiones\\{B2}", u"ConnectionString", u"protegido"); },
       {"added\tkey\t{B2}", "added\tvalue\t{B2}\tConnectionString"}},
      {"its value", [] { SetText(u"Software\\Fleet\\Conexiones\\{B2}", u"ConnectionString", u"otro"); },
       {"changed\tvalue\t{B2}\tConnectionString"}},
      {"its deletion",
       [] { EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Fleet\\Conexiones\\{B2}"), ERROR_SUCCESS); },
       {"deleted\tkey\t{B2}", "deleted\tvalue\t{B2}\tConnectionString"}},
  };
  for (const Step& step : steps) {
    step.change();
    // Timed from just after the write until the step's last line is read; each step must take
    // under one second.
    const auto written = std::chrono::steady_clock::now();
    for (const std::string& expected : step.lines) EXPECT_EQ(watch.Line(), expected) << step.what;
    EXPECT_LT(std::chrono::steady_clock::now() - written, std::chrono::seconds(1)) << step.what;
  }
  EXPECT_EQ(watch.End(SIGTERM), 0);
  EXPECT_EQ(watch.RestOfErrors(), "");
}

}  // namespace
}  // namespace zarvo::testing
