/*
 * Tests change watches (RegNotifyChangeKeyValue) once for each backend. The tests cover a blocking
 * wait on a worker thread while the main thread keeps writing, and a table of filter and subtree
 * cases, each on a fresh key and read through an eventfd. They also cover a change made by a
 * separate writer program, deletion of the watched key, closing the watching handle, and handles
 * that must refuse a watch.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "registry/registry.h"
#include "registry_backend.h"
#include "registry_test_keys.h"
#include "support/temp_dir.h"

namespace {

using zarvo::testing::CreateKeyW;
using zarvo::testing::Key;
using zarvo::testing::EventFd;
using zarvo::testing::SetString;

// Change notices for keys of either store: a mounted subtree tells of commits
// made by any process on any machine, as a local hive tells of its own.
class RegistryNotifyAnyHive : public zarvo::testing::RegistryBackendTest {};
// Each test runs once per entry of kAllBackends, with the instance named by BackendName.
INSTANTIATE_TEST_SUITE_P(BackEnd, RegistryNotifyAnyHive, ::testing::ValuesIn(zarvo::testing::kAllBackends),
                         zarvo::testing::BackendName);

// A wait that is expected to fire is capped by kBound, so a failure ends the test instead of
// hanging it.
constexpr std::chrono::milliseconds kBound{10000};
// A watch that must stay silent is given kQuiet to prove it.
constexpr std::chrono::milliseconds kQuiet{300};

TEST_P(RegistryNotifyAnyHive, SynchronousWaitReturnsWhenAValueChanges) {
  Key key = CreateKeyW(base(), u"Sync");
  auto waiter = std::async(std::launch::async, [&] {
    return RegNotifyChangeKeyValue(key.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE);
  });
  // The waiter sees only changes after it started; keep changing until it
  // has seen one.
  int changes = 0;
  // Every 50 ms a new one-letter value is written, cycling a to z (write 27 stores 'b'), so each
  // write changes the data. The loop stops after 200 writes even if the waiter never returns.
  while (waiter.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready && changes < 200) {
    ASSERT_EQ(SetString(key.get(), u"tick", std::u16string(1, static_cast<char16_t>(u'a' + changes % 26))),
              ERROR_SUCCESS);
    ++changes;
  }
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiter.get(), ERROR_SUCCESS);
}

// The fields are the trace label, the subtree flag and filter passed unchanged, the change applied
// to the watched key, and whether the event must fire.
struct WatchCase {
  const char* what;
  BOOL subtree;
  DWORD filter;
  std::function<void(HKEY)> change;
  bool fires;
};

TEST_P(RegistryNotifyAnyHive, FiltersAndSubtreeDecideWhatCounts) {
  auto set_own = [](HKEY k) { SetString(k, u"v", u"1"); };
  auto add_subkey = [](HKEY k) { CreateKeyW(k, u"new"); };
  auto set_in_child = [](HKEY k) { SetString(zarvo::testing::OpenKeyW(k, u"child").get(), u"v", u"1"); };
  auto add_grandchild = [](HKEY k) { CreateKeyW(k, u"child\\grand"); };
  auto delete_child = [](HKEY k) { RegDeleteKeyW(k, u"child"); };
  const WatchCase cases[] = {
      {"own value, LAST_SET", FALSE, REG_NOTIFY_CHANGE_LAST_SET, set_own, true},
      {"own value, NAME only", FALSE, REG_NOTIFY_CHANGE_NAME, set_own, false},
      {"new subkey, NAME", FALSE, REG_NOTIFY_CHANGE_NAME, add_subkey, true},
      {"new subkey, LAST_SET only", FALSE, REG_NOTIFY_CHANGE_LAST_SET, add_subkey, false},
      {"child's value, not subtree", FALSE, REG_NOTIFY_CHANGE_LAST_SET, set_in_child, false},
      {"child's value, subtree", TRUE, REG_NOTIFY_CHANGE_LAST_SET, set_in_child, true},
      {"grandchild, subtree", TRUE, REG_NOTIFY_CHANGE_NAME, add_grandchild, true},
      {"deleted child, NAME", FALSE, REG_NOTIFY_CHANGE_NAME, delete_child, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own key (WatchA, WatchB, ...) because n is incremented after use, so a
    // case's change cannot reach an earlier case's watch.
    std::u16string path = u"Watch" + std::u16string(1, static_cast<char16_t>(u'A' + n++));
    Key key = CreateKeyW(base(), path.c_str());
    // The child exists before the watch starts, so creating it is not counted. The set_in_child
    // and delete_child cases need it.
    CreateKeyW(key.get(), u"child");
    EventFd event;
    ASSERT_EQ(RegNotifyChangeKeyValue(key.get(), c.subtree, c.filter, event.handle(), TRUE), ERROR_SUCCESS);
    c.change(key.get());
    // A positive case waits up to kBound, and a negative case waits only kQuiet.
    EXPECT_EQ(event.Fired(c.fires ? kBound : kQuiet), c.fires);
    // Closing the handle ends this case's watch before the next case begins.
    RegCloseKey(key.release());
  }
}

TEST_P(RegistryNotifyAnyHive, AChangeByAnotherProcessIsSeen) {
  Key key = CreateKeyW(base(), u"Remote");
  EventFd event;
  ASSERT_EQ(RegNotifyChangeKeyValue(key.get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                    event.handle(), TRUE),
            ERROR_SUCCESS);
  // A zero timeout checks that registering the watch does not fire it.
  EXPECT_FALSE(event.Fired(std::chrono::milliseconds(0)));
  // Another program writes one value there.
  std::string writer = (zarvo::testing::BuildDir() / "bin" / "registry_test_writer").string();
  std::string path = BelowA("Remote");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(writer.c_str(), writer.c_str(), "fill", path.c_str(), "from-child", "1", nullptr);
    // This exit status, 127, is reached only if execl fails, and the status check below reports
    // it.
    _exit(127);
  }
  int status = 0;
  // The writer has finished before the event is checked.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(event.Fired(kBound));
}

TEST_P(RegistryNotifyAnyHive, DeletingTheWatchedKeyEndsTheWatch) {
  Key key = CreateKeyW(base(), u"Gone");
  EventFd event;
  ASSERT_EQ(RegNotifyChangeKeyValue(key.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.handle(), TRUE),
            ERROR_SUCCESS);
  // The key is deleted by path from HKEY_CURRENT_USER, not through the watched handle.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, Below(u"Gone").c_str()), ERROR_SUCCESS);
  EXPECT_TRUE(event.Fired(kBound));
  // The handle is still open, but its key is gone, so a new watch on it is refused.
  EXPECT_EQ(RegNotifyChangeKeyValue(key.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.handle(), TRUE),
            ERROR_KEY_DELETED);
}

TEST_P(RegistryNotifyAnyHive, ClosingTheHandleEndsItsWatchesSilently) {
  Key key = CreateKeyW(base(), u"Closed");
  EventFd event;
  ASSERT_EQ(RegNotifyChangeKeyValue(key.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.handle(), TRUE),
            ERROR_SUCCESS);
  // Two watches share one handle and one event. Either of them surviving the close would make the
  // event fire.
  ASSERT_EQ(RegNotifyChangeKeyValue(key.get(), TRUE, REG_NOTIFY_CHANGE_NAME, event.handle(), TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key.release()), ERROR_SUCCESS);
  // The change comes through a new handle, below the key that was watched.
  Key again = CreateKeyW(base(), u"Closed\\child");
  ASSERT_EQ(SetString(again.get(), u"v", u"x"), ERROR_SUCCESS);
  EXPECT_FALSE(event.Fired(kQuiet));
}

TEST_P(RegistryNotifyAnyHive, KeysWithoutStorageCannotBeWatched) {
  EventFd event;
  // A predefined root such as HKEY_USERS has no stored key to watch.
  EXPECT_EQ(RegNotifyChangeKeyValue(HKEY_USERS, FALSE, REG_NOTIFY_CHANGE_NAME, event.handle(), TRUE),
            ERROR_NOT_SUPPORTED);
  Key reader;
  CreateKeyW(base(), u"NoNotify");
  // The key is opened with KEY_QUERY_VALUE only, without the notify right.
  ASSERT_EQ(RegOpenKeyExW(base(), u"NoNotify", 0, KEY_QUERY_VALUE, reader.put()),
            ERROR_SUCCESS);
  EXPECT_EQ(RegNotifyChangeKeyValue(reader.get(), FALSE, REG_NOTIFY_CHANGE_NAME, event.handle(), TRUE),
            ERROR_ACCESS_DENIED);
}

}  // namespace
