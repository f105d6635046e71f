// Several processes on one hive: concurrent writers, and writers killed
// mid-write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "registry/registry.h"
#include "registry_backend.h"
#include "registry_test_keys.h"
#include "support/temp_dir.h"

namespace {

using zarvo::testing::Key;

// Processes sharing one store, whichever it is. The writers and forked
// children reach the same store through the environment they inherit.
class RegistryProcessesAnyHive : public zarvo::testing::RegistryBackendTest {
 protected:
  static std::string Writer() { return (zarvo::testing::BuildDir() / "bin" / "registry_test_writer").string(); }

  // Starts the writer with `args`; its stdout goes to `stdout_fd` when given.
  static pid_t Spawn(const std::vector<std::string>& args, int stdout_fd = -1, int close_fd = -1) {
    std::string program = Writer();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (stdout_fd >= 0) ::dup2(stdout_fd, STDOUT_FILENO);
      if (close_fd >= 0) ::close(close_fd);
      ::execv(program.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

  static int Wait(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
  }

  // The local hive file is intact (a server keeps its own store intact).
  void ExpectLocalHiveIntact() const {
    if (!mounted()) {
      EXPECT_EQ(IntegrityCheck(), "ok");
    }
  }

  std::string IntegrityCheck() const {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2((registry_dir() / "user.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
      result.clear();
      while (sqlite3_step(stmt) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
  }
};
INSTANTIATE_TEST_SUITE_P(BackEnd, RegistryProcessesAnyHive, ::testing::ValuesIn(zarvo::testing::kAllBackends),
                         zarvo::testing::BackendName);

// Local machinery: the hive file's journal.
class RegistryProcesses : public zarvo::testing::RegistrySandbox {};

TEST_P(RegistryProcessesAnyHive, FourConcurrentWritersLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValues = 2500;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pids.push_back(Spawn({"fill", BelowA("Load"), "w" + std::to_string(w), std::to_string(kValues)}));
    ASSERT_GT(pids.back(), 0);
  }
  for (pid_t pid : pids) {
    int status = Wait(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }
  Key key;
  ASSERT_EQ(RegOpenKeyExA(base(), "Load", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, static_cast<DWORD>(kWriters * kValues));
  int wrong = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValues; ++i) {
      std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
      DWORD data = 0, size = sizeof data, type = 0;
      if (RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
              ERROR_SUCCESS ||
          type != REG_DWORD || data != static_cast<DWORD>(i)) {
        ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  ExpectLocalHiveIntact();
}

// Several processes opening a store that does not exist yet (a hive file, a
// schema's tables): while one of them initialises it, the others must neither
// mistake the half-made store for a foreign one nor initialise it a second
// time.
TEST_P(RegistryProcessesAnyHive, ProcessesCreatingTheSameNewHiveAllSucceed) {
  constexpr int kRounds = 15;
  constexpr int kWriters = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto store = FreshStore();
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) pids.push_back(Spawn({"fill", BelowA("New"), "w" + std::to_string(w), "1"}));
    for (pid_t pid : pids) {
      int status = Wait(pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }
  }
}

TEST_P(RegistryProcessesAnyHive, AKilledWriterLosesNoAcknowledgedWrite) {
  std::random_device seed_source;
  const unsigned seed = seed_source();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 150000);

  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string prefix = "r" + std::to_string(run);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = Spawn({"forever", BelowA("Crash"), prefix}, fds[1], fds[0]);
    ASSERT_GT(pid, 0);
    ::close(fds[1]);

    // Let it get going (first acknowledgement), then kill it at a random
    // moment.
    std::string acks;
    char buffer[4096];
    while (acks.find('\n') == std::string::npos) {
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0) << "writer died before its first write";
      acks.append(buffer, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    while (true) {
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      acks.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = Wait(pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;

    // Only complete lines are acknowledgements.
    std::vector<long> acknowledged;
    std::size_t start = 0;
    for (std::size_t end; (end = acks.find('\n', start)) != std::string::npos; start = end + 1) {
      acknowledged.push_back(std::stol(acks.substr(start, end - start)));
    }
    ASSERT_FALSE(acknowledged.empty());

    ExpectLocalHiveIntact();
    Key key;
    ASSERT_EQ(RegOpenKeyExA(base(), "Crash", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    int missing = 0;
    for (long i : acknowledged) {
      std::string name = prefix + "-" + std::to_string(i);
      std::string expected = "data-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 900, 'x');
      std::string data(expected.size() + 1, '\0');
      DWORD size = static_cast<DWORD>(data.size());
      if (RegQueryValueExA(key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) !=
              ERROR_SUCCESS ||
          data.c_str() != expected) {
        ++missing;
      }
    }
    EXPECT_EQ(missing, 0) << "of " << acknowledged.size() << " acknowledged writes";
  }
}

// A walk by index over one handle while another process deletes and adds
// entries: it names none deleted, reaches the ones added, and skips none
// that stayed (index i is the i-th entry of the key as it is at each call).
TEST_P(RegistryProcessesAnyHive, AWalkByIndexFollowsWhatAnotherProcessChanges) {
  auto name_of = [](int i) {
    char16_t name[4] = {u'k', static_cast<char16_t>(u'0' + i / 10), static_cast<char16_t>(u'0' + i % 10), 0};
    return std::u16string(name);
  };
  Key parent;
  ASSERT_EQ(RegCreateKeyExW(base(), u"Walk", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, parent.put(), nullptr),
            ERROR_SUCCESS);
  for (int i = 0; i < 10; ++i) {
    Key child;
    ASSERT_EQ(RegCreateKeyExW(parent.get(), name_of(i).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.put(),
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(zarvo::testing::SetString(parent.get(), name_of(i).c_str(), u"x"), ERROR_SUCCESS);
  }
  auto key_at = [&](DWORD index) {
    char16_t buffer[256];
    DWORD cch = 256;
    LSTATUS rc = RegEnumKeyExW(parent.get(), index, buffer, &cch, nullptr, nullptr, nullptr, nullptr);
    return rc == ERROR_SUCCESS ? std::u16string(buffer, cch) : u"<" + std::u16string(rc == ERROR_NO_MORE_ITEMS ? u"end" : u"error") + u">";
  };
  auto value_at = [&](DWORD index) {
    char16_t buffer[256];
    DWORD cch = 256;
    LSTATUS rc = RegEnumValueW(parent.get(), index, buffer, &cch, nullptr, nullptr, nullptr, nullptr);
    return rc == ERROR_SUCCESS ? std::u16string(buffer, cch) : u"<" + std::u16string(rc == ERROR_NO_MORE_ITEMS ? u"end" : u"error") + u">";
  };
  EXPECT_EQ(key_at(0), u"k00");
  EXPECT_EQ(value_at(0), u"k00");
  EXPECT_EQ(key_at(1), u"k01");
  EXPECT_EQ(value_at(1), u"k01");
  zarvo::testing::InChildProcess([&] {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Below(u"Walk").c_str(), 0, KEY_ALL_ACCESS, &key)) return false;
    bool ok = RegDeleteKeyW(key, u"k02") == ERROR_SUCCESS && RegDeleteKeyW(key, u"k06") == ERROR_SUCCESS &&
              RegDeleteValueW(key, u"k02") == ERROR_SUCCESS && RegDeleteValueW(key, u"k06") == ERROR_SUCCESS &&
              zarvo::testing::SetString(key, u"k10", u"x") == ERROR_SUCCESS;
    HKEY added = nullptr;
    ok = ok && RegCreateKeyExW(key, u"k10", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &added, nullptr) == ERROR_SUCCESS;
    if (added) RegCloseKey(added);
    RegCloseKey(key);
    return ok;
  });
  const std::vector<std::u16string> rest = {u"k03", u"k04", u"k05", u"k07", u"k08", u"k09", u"k10", u"<end>"};
  for (std::size_t i = 0; i < rest.size(); ++i) {
    EXPECT_EQ(key_at(static_cast<DWORD>(i + 2)), rest[i]);
    EXPECT_EQ(value_at(static_cast<DWORD>(i + 2)), rest[i]);
  }
}

TEST_F(RegistryProcesses, AWalkKeepsThisProcessHoldOnTheHiveJournalIndex) {
  Key parent;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Walk", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            parent.put(), nullptr),
            ERROR_SUCCESS);
  Key child;
  ASSERT_EQ(RegCreateKeyExW(parent.get(), u"first", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.put(), nullptr),
            ERROR_SUCCESS);
  char16_t name[256];
  DWORD cch = 256;
  // A walk maps the journal's index. While this process has the hive open it
  // holds a lock on that index, so that no other process re-creates
  // (truncates) it under this one's maps; record locks belong to the process
  // and go with any descriptor of the file closed, so a walk must not lose it.
  ASSERT_EQ(RegEnumKeyExW(parent.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  const std::string index = (registry_dir() / "user.db-shm").string();
  zarvo::testing::InChildProcess([&] {
    const int fd = ::open(index.c_str(), O_RDWR);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
  });
}

}  // namespace
