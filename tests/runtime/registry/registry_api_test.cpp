/*
 * Pins down how the registry calls behave for a Windows-style program running over sandboxed hive
 * files. RegistryApi cases cover the predefined roots, the merged classes root, the users root and
 * per-directory hives. RegistryApiAnyHive cases run once for each back end in kAllBackends: they
 * work under base() and also reach the same keys from HKEY_CURRENT_USER through Below(). Names,
 * SubkeyAt, SubkeyNames and ValueNames turn index-based enumeration into vectors that can be
 * compared. The cases fix error codes, case folding, enumeration order, buffer sizing, ANSI
 * conversion, value types, access rights, deleted keys, depth limits, write batches and use from
 * several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "registry/registry.h"
#include "registry/write_batch.h"
#include "registry_backend.h"
#include "registry_test_keys.h"
#include "support/temp_dir.h"

namespace {

using zarvo::testing::CreateKeyW;
using zarvo::testing::GetString;
using zarvo::testing::Key;
using zarvo::testing::OpenKeyW;
using zarvo::testing::SetString;

// Local machinery: predefined roots, the merged classes root, hive files.
class RegistryApi : public zarvo::testing::RegistrySandbox {};

// Every call's behaviour below a key, whichever store holds it.
class RegistryApiAnyHive : public zarvo::testing::RegistryBackendTest {};
// Each back end becomes its own instance, named by BackendName.
INSTANTIATE_TEST_SUITE_P(BackEnd, RegistryApiAnyHive, ::testing::ValuesIn(zarvo::testing::kAllBackends),
                         zarvo::testing::BackendName);

// Every name that `enumerate(index, buffer, &size)` yields, in order.
template <typename Enumerate>
std::vector<std::u16string> Names(Enumerate enumerate) {
  std::vector<std::u16string> names;
  // Walks indices from 0 until ERROR_NO_MORE_ITEMS. Any other code fails the test and ends the
  // walk, so a broken enumerator cannot loop forever.
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // Reset every round because the call overwrites size with the length it wrote, which is used
    // next as the name's length without terminator.
    DWORD size = 256;
    LSTATUS rc = enumerate(i, name, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

// The index-th subkey's name in *name.
LSTATUS SubkeyAt(HKEY key, DWORD index, std::u16string* name) {
  char16_t buffer[256];
  DWORD cch = 256;
  LSTATUS rc = RegEnumKeyExW(key, index, buffer, &cch, nullptr, nullptr, nullptr, nullptr);
  // On success cch holds the name's length without the terminator, so the copy excludes it.
  if (rc == ERROR_SUCCESS) name->assign(buffer, cch);
  return rc;
}

std::vector<std::u16string> SubkeyNames(HKEY key) {
  return Names([key](DWORD i, char16_t* name, DWORD* size) {
    return RegEnumKeyExW(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
  });
}

std::vector<std::u16string> ValueNames(HKEY key) {
  return Names([key](DWORD i, char16_t* name, DWORD* size) {
    return RegEnumValueW(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
  });
}

TEST_F(RegistryApi, PredefinedRootsAcceptBothIntegerForms) {
  Key key = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Orvo");
  ASSERT_EQ(SetString(key.get(), u"Where", u"user"), ERROR_SUCCESS);

  // The 32-bit spelling of the current-user root; the next line shows the handle constant itself
  // is the sign-extended 64-bit form.
  auto low_bits = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER), static_cast<ULONG_PTR>(0xFFFFFFFF80000001ull));
  EXPECT_EQ(RegRootKeyFromLong(0x80000001u), HKEY_CURRENT_USER);
  // A root code that RegRootKeyFromLong does not map answers null instead of a handle.
  EXPECT_EQ(RegRootKeyFromLong(0x80000004u), nullptr);
  // All three spellings of the root must reach the key written above.
  for (HKEY root : {HKEY_CURRENT_USER, low_bits, RegRootKeyFromLong(0x80000001u)}) {
    Key again = OpenKeyW(root, u"Software\\Orvo");
    EXPECT_EQ(GetString(again.get(), u"Where"), u"user");
  }
}

// The premise of the suite: a key below the base lives in the back end's
// store, this sandbox's hive or the server's, which another machine (hives
// of its own, the same mount) sees too.
TEST_P(RegistryApiAnyHive, KeysBelowTheBaseLiveInTheBackEndsStore) {
  CreateKeyW(base(), u"Where");
  zarvo::testing::TempDir other_machine;
  // Pointing ZARVO_REGISTRY_DIR at a fresh directory makes later opens use another machine's
  // hives.
  setenv("ZARVO_REGISTRY_DIR", other_machine.path().c_str(), 1);
  Key seen;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, Below(u"Where").c_str(), 0, KEY_READ, seen.put());
  // Restored before the check, so a failed expectation cannot leave later code reading the wrong
  // directory.
  setenv("ZARVO_REGISTRY_DIR", registry_dir().c_str(), 1);
  // With a mounted store the other machine sees the key; with a sandbox hive it does not.
  EXPECT_EQ(rc, mounted() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
}

TEST_P(RegistryApiAnyHive, CreateReportsDispositionAndOpensExisting) {
  Key first;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Below(u"A\\B").c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, first.put(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  Key second;
  // This path is spelled in lower case and the options are 0. It reaches the key just made, so the
  // disposition must be opened-existing.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"software\\fleet\\a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            second.put(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  ASSERT_EQ(SetString(first.get(), u"x", u"1"), ERROR_SUCCESS);
  // The value written as "x" through the first handle is read as "X" through the second: one key,
  // case-insensitive names.
  EXPECT_EQ(GetString(second.get(), u"X"), u"1");
}

TEST_P(RegistryApiAnyHive, OpenWithNullOrEmptySubkeyGivesANewHandleToTheSameKey) {
  Key key = CreateKeyW(base(), u"Same");
  ASSERT_EQ(SetString(key.get(), u"v", u"here"), ERROR_SUCCESS);
  // Both a null and an empty subkey must give a new handle, distinct from the one passed, to the
  // same key.
  for (const char16_t* sub : {static_cast<const char16_t*>(nullptr), u""}) {
    Key other;
    ASSERT_EQ(RegOpenKeyExW(key.get(), sub, 0, KEY_READ, other.put()), ERROR_SUCCESS);
    EXPECT_NE(other.get(), key.get());
    EXPECT_EQ(GetString(other.get(), u"v"), u"here");
  }
  Key copy;
  ASSERT_EQ(RegOpenKeyExA(key.get(), nullptr, 0, KEY_READ, copy.put()), ERROR_SUCCESS);
  // Closing the original leaves the copy usable, so each handle stands on its own.
  EXPECT_EQ(RegCloseKey(key.release()), ERROR_SUCCESS);
  EXPECT_EQ(GetString(copy.get(), u"v"), u"here");
}

TEST_P(RegistryApiAnyHive, BadHandlesAreRefused) {
  Key key = CreateKeyW(base(), u"Closed");
  HKEY closed = key.release();
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // Null, a handle already closed, a value never handed out, and a value in the range of the root
  // codes above that the tests expect to name no root.
  const HKEY bad_handles[] = {nullptr, closed, reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)),
                              reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000009u))};
  for (HKEY bad : bad_handles) {
    // The trace shows which handle value a failure belongs to.
    SCOPED_TRACE(reinterpret_cast<ULONG_PTR>(bad));
    Key out;
    EXPECT_EQ(RegOpenKeyExW(bad, u"x", 0, KEY_READ, out.put()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(out.get(), nullptr);
    EXPECT_EQ(RegCreateKeyExW(bad, u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, out.put(), nullptr),
              ERROR_INVALID_HANDLE);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(bad, u"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetString(bad, u"v", u"d"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteValueW(bad, u"v"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyW(bad, u"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteTreeW(bad, nullptr), ERROR_INVALID_HANDLE);
    char16_t name[8];
    DWORD cch = 8;
    EXPECT_EQ(RegEnumKeyExW(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    cch = 8;
    EXPECT_EQ(RegEnumValueW(bad, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryInfoKeyW(bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegNotifyChangeKeyValue(bad, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), ERROR_INVALID_HANDLE);
    // Every call, closing included, must refuse each bad handle with ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
  }
  // Closing a predefined root is accepted, so code that closes every handle it holds does not fail
  // on a root.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

struct PathCase {
  std::u16string path;
  // Open is tried before create, so open sees the key still absent.
  LSTATUS open;    // RegOpenKeyExW on a hive without the key
  LSTATUS create;  // RegCreateKeyExW
};

TEST_P(RegistryApiAnyHive, PathsAreCheckedBeforeAnyLookup) {
  const std::u16string max_name(255, u'k');
  const std::u16string long_name(256, u'k');
  // A leading separator is a bad path name, and a doubled one is invalid. A trailing separator is
  // accepted and makes "Trailing". A 255-character name is allowed and 256 characters are refused.
  const std::vector<PathCase> cases = {
      {u"Missing", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {u"\\Leading", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
      {u"Twice\\\\Twice", ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {u"Trailing\\", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {max_name, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {long_name, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    Key key;
    EXPECT_EQ(RegOpenKeyExW(base(), c.path.c_str(), 0, KEY_READ, key.put()), c.open);
    EXPECT_EQ(RegCreateKeyExW(base(), c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr),
              c.create);
    // A handle must come back exactly when create succeeds; refused paths leave the out-parameter
    // null.
    EXPECT_EQ(key.get() != nullptr, c.create == ERROR_SUCCESS);
  }
  // Opening without the separator proves the trailing separator made the plain key.
  Key trailing = OpenKeyW(base(), u"Trailing");
  // Only the three accepted paths made keys, and in creation order; the refused ones made nothing,
  // not even a partial key.
  EXPECT_EQ(SubkeyNames(base()),
            (std::vector<std::u16string>{u"Missing", u"Trailing", max_name}));
}

TEST_P(RegistryApiAnyHive, ArgumentsThePlatformRejects) {
  Key key = CreateKeyW(base(), u"Args");
  Key out;
  // A null out-pointer is refused before anything is opened.
  EXPECT_EQ(RegOpenKeyExW(base(), u"Args", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // Open takes no option bits, so any nonzero value such as 7 is refused.
  EXPECT_EQ(RegOpenKeyExW(base(), u"Args", 7, KEY_READ, out.put()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExW(base(), nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, out.put(), nullptr),
            ERROR_INVALID_PARAMETER);
  // Option bit 0x80 is refused by create.
  EXPECT_EQ(RegCreateKeyExW(base(), u"x", 0, nullptr, 0x80, KEY_ALL_ACCESS, nullptr, out.put(), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExW(base(), u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyW(key.get(), nullptr), ERROR_INVALID_PARAMETER);

  BYTE data[4] = {};
  DWORD reserved = 0;
  // Data without a size pointer, or a non-null reserved pointer, is refused.
  EXPECT_EQ(RegQueryValueExW(key.get(), u"v", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key.get(), u"v", &reserved, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  // Null data with a nonzero size answers ERROR_NOACCESS. Null data with size 0 is accepted and
  // stores an empty value.
  EXPECT_EQ(RegSetValueExW(key.get(), u"v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegSetValueExW(key.get(), u"empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  // Enumeration needs both a name buffer and its size.
  EXPECT_EQ(RegEnumKeyExW(key.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValueW(key.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  // A notification must ask for at least one change, and an asynchronous request needs an event,
  // so null is refused.
  EXPECT_EQ(RegNotifyChangeKeyValue(key.get(), FALSE, 0, nullptr, FALSE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(key.get(), FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE),
            ERROR_INVALID_PARAMETER);
}

TEST_P(RegistryApiAnyHive, MissingThingsAreNotFound) {
  Key key = CreateKeyW(base(), u"Empty");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"nothing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A null name means the default value, which an empty key lacks.
  EXPECT_EQ(RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key.get(), u"nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(key.get(), u"nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(key.get(), u"nothing"), ERROR_FILE_NOT_FOUND);
  char16_t name[16];
  DWORD cch = 16;
  // Index 0 of an empty key is already past the end.
  EXPECT_EQ(RegEnumKeyExW(key.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  cch = 16;
  EXPECT_EQ(RegEnumValueW(key.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_P(RegistryApiAnyHive, NameLimits) {
  Key key = CreateKeyW(base(), u"Limits");
  // 16383 characters is the longest value name. One more is refused by set, query and delete
  // alike.
  std::u16string longest(16383, u'v');
  std::u16string too_long(16384, u'v');
  EXPECT_EQ(SetString(key.get(), longest.c_str(), u"ok"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(key.get(), longest.c_str()), u"ok");
  EXPECT_EQ(SetString(key.get(), too_long.c_str(), u"no"), ERROR_INVALID_PARAMETER);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), too_long.c_str(), nullptr, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteValueW(key.get(), too_long.c_str()), ERROR_INVALID_PARAMETER);
}

struct CaseFold {
  std::u16string stored;
  std::u16string asked;
  bool same;
};

TEST_P(RegistryApiAnyHive, NamesAreCaseInsensitiveAndKeepTheirCase) {
  // Pairs that differ only in case, across several scripts, match. An accent is not folded away,
  // and two signs with no case stay distinct.
  const std::vector<CaseFold> cases = {
      {u"Abc", u"aBC", true},
      {u"Descripci\u00F3n", u"DESCRIPCI\u00D3N", true},
      {u"\u00C7a\u00F1\u00F3n", u"\u00E7A\u00D1\u00D3N", true},
      {u"\u0141\u00F3d\u017A", u"\u0142\u00D3D\u0179", true},
      {u"\u03A9mega", u"\u03C9MEGA", true},
      {u"\u041F\u0440\u0438\u0432\u0435\u0442", u"\u043F\u0420\u0418\u0412\u0415\u0422", true},
      {u"\u0178", u"\u00FF", true},
      {u"a", u"\u00E1", false},
      {u"\u00D7", u"\u00F7", false},
  };
  Key parent = CreateKeyW(base(), u"Case");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored.begin(), c.stored.end()));
    // Each case makes both a subkey and a value named `stored`, then looks both up by `asked`.
    Key created = CreateKeyW(parent.get(), c.stored.c_str());
    ASSERT_EQ(SetString(parent.get(), c.stored.c_str(), u"value"), ERROR_SUCCESS);
    Key found;
    EXPECT_EQ(RegOpenKeyExW(parent.get(), c.asked.c_str(), 0, KEY_READ, found.put()),
              c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    // GetString answers "<missing>" when the value is absent, as the unequal cases expect.
    EXPECT_EQ(GetString(parent.get(), c.asked.c_str()), c.same ? u"value" : u"<missing>");
    // Both are deleted by the stored name, so the next case starts with an empty parent.
    EXPECT_EQ(RegDeleteTreeW(parent.get(), c.stored.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(parent.get(), c.stored.c_str()), ERROR_SUCCESS);
  }
  Key mixed = CreateKeyW(parent.get(), u"Descripci\u00F3n");
  Key upper;
  DWORD disposition = 0;
  // Creating the name in upper case opens the key made in mixed case instead of making a second
  // key.
  ASSERT_EQ(RegCreateKeyExW(parent.get(), u"DESCRIPCI\u00D3N", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, upper.put(),
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  ASSERT_EQ(SetString(parent.get(), u"Creada por", u"ana"), ERROR_SUCCESS);
  // Writing under a differently cased name replaces the data but keeps the name as first written.
  ASSERT_EQ(SetString(parent.get(), u"CREADA POR", u"luis"), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(parent.get()), std::vector<std::u16string>{u"Descripci\u00F3n"});
  EXPECT_EQ(ValueNames(parent.get()), std::vector<std::u16string>{u"Creada por"});
  // The last write wins, whatever case the lookup uses.
  EXPECT_EQ(GetString(parent.get(), u"creada POR"), u"luis");
}

TEST_P(RegistryApiAnyHive, EnumerationFollowsCreationOrder) {
  Key parent = CreateKeyW(base(), u"Order");
  // Deliberately unsorted and mixed in case, so only creation order can explain the result.
  const std::vector<std::u16string> names = {u"zeta", u"Alpha", u"mu", u"beta", u"\u00D1"};
  for (const auto& n : names) {
    CreateKeyW(parent.get(), n.c_str());
    ASSERT_EQ(SetString(parent.get(), n.c_str(), u"1"), ERROR_SUCCESS);
  }
  EXPECT_EQ(SubkeyNames(parent.get()), names);
  EXPECT_EQ(ValueNames(parent.get()), names);
  // Replacing data keeps the place; deleting and re-adding moves to the end.
  ASSERT_EQ(SetString(parent.get(), u"ALPHA", u"2"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(parent.get(), u"zeta"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(parent.get(), u"zeta", u"3"), ERROR_SUCCESS);
  // Alpha keeps its place after its data changed; zeta, deleted and written again, moves to the
  // end.
  EXPECT_EQ(ValueNames(parent.get()), (std::vector<std::u16string>{u"Alpha", u"mu", u"beta", u"\u00D1", u"zeta"}));
  // Random access works as well as walking forward.
  std::u16string name;
  // Index 3 is read before index 1, so a walk that only moves forward would fail.
  ASSERT_EQ(SubkeyAt(parent.get(), 3, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"beta");
  ASSERT_EQ(SubkeyAt(parent.get(), 1, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"Alpha");
}

TEST_P(RegistryApiAnyHive, EnumerationSeesKeysDeletedWhileWalking) {
  Key parent = CreateKeyW(base(), u"Walk");
  CreateKeyW(parent.get(), u"a");
  CreateKeyW(parent.get(), u"c");
  std::u16string name;
  ASSERT_EQ(SubkeyAt(parent.get(), 0, &name), ERROR_SUCCESS);
  // Deleting "a" moves "c" to index 0.
  ASSERT_EQ(RegDeleteKeyW(parent.get(), u"a"), ERROR_SUCCESS);
  // The walk does not skip past what moved up.
  EXPECT_EQ(SubkeyAt(parent.get(), 1, &name), ERROR_NO_MORE_ITEMS);
  ASSERT_EQ(SubkeyAt(parent.get(), 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"c");
}

TEST_P(RegistryApiAnyHive, TooSmallBuffersReportTheSizeNeeded) {
  Key key = CreateKeyW(base(), u"Sizes");
  CreateKeyW(key.get(), u"Subkey");
  ASSERT_EQ(SetString(key.get(), u"Greeting", u"hello"), ERROR_SUCCESS);

  DWORD size = 0;
  DWORD type = 0;
  // "hello" as REG_SZ is 12 bytes: 5 characters plus a terminator, 2 bytes each.
  ASSERT_EQ(RegQueryValueExW(key.get(), u"Greeting", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 12u);
  BYTE small[4];
  size = sizeof small;
  // A 4-byte buffer fails with ERROR_MORE_DATA and reports the full 12 bytes needed.
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Greeting", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  size = 0;
  ASSERT_EQ(RegQueryValueExA(key.get(), "Greeting", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // The A call counts ANSI bytes: 5 characters plus terminator is 6.
  EXPECT_EQ(size, 6u);
  size = 3;
  EXPECT_EQ(RegQueryValueExA(key.get(), "Greeting", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);

  char16_t name[6];
  DWORD cch = 6;  // "Subkey" needs 7 with its terminator
  EXPECT_EQ(RegEnumKeyExW(key.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // On ERROR_MORE_DATA the count needed includes the terminator, while a successful call reports
  // the length without it.
  EXPECT_EQ(cch, 7u);
  char16_t value_name[9];
  cch = 8;  // "Greeting" needs 9
  EXPECT_EQ(RegEnumValueW(key.get(), 0, value_name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(cch, 9u);
  cch = 9;
  BYTE data[4];
  size = sizeof data;
  // The name fits but the data does not, so the call fails and reports the data size needed.
  EXPECT_EQ(RegEnumValueW(key.get(), 0, value_name, &cch, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  cch = 9;
  char16_t full[6];
  size = sizeof full;
  // With both buffers large enough the call succeeds and returns name, data and size together.
  ASSERT_EQ(RegEnumValueW(key.get(), 0, value_name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(full), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(value_name, cch), u"Greeting");
  EXPECT_EQ(std::u16string(full), u"hello");
  EXPECT_EQ(size, 12u);
}

TEST_P(RegistryApiAnyHive, StringsStoredWithoutTerminatorComeBackTerminatedWhenThereIsRoom) {
  Key key = CreateKeyW(base(), u"Terminator");
  const char16_t abc[3] = {u'a', u'b', u'c'};
  // Six bytes are three characters with no terminator stored.
  ASSERT_EQ(RegSetValueExW(key.get(), u"bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(abc), 6), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.get(), u"empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);

  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"bare", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // The size reported has 2 bytes added for the terminator: 6 + 2 = 8.
  EXPECT_EQ(size, 8u);
  char16_t buffer[8];
  // The 0x55 fill means a terminator missing from the answer would show as 0x5555.
  std::memset(buffer, 0x55, sizeof buffer);
  size = 8;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"bare", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // Exactly the stored size: the data fit, there is no room for the
  // terminator, the platform returns them as stored.
  std::memset(buffer, 0x55, sizeof buffer);
  size = 6;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"bare", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buffer[3], 0x5555);

  size = 0;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"empty", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // An empty REG_SZ stored with zero bytes reports 2: room for one terminator.
  EXPECT_EQ(size, 2u);
  char ansi[8];
  size = sizeof ansi;
  ASSERT_EQ(RegQueryValueExA(key.get(), "bare", nullptr, nullptr, reinterpret_cast<BYTE*>(ansi), &size),
            ERROR_SUCCESS);
  // The ANSI answer is 3 bytes plus terminator.
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(ansi, "abc");
}

TEST_P(RegistryApiAnyHive, AnsiCallsConvertWithTheAnsiCodePage) {
  Key key;
  // The byte name goes through the ANSI code page; the wide key opened below must be the same key.
  ASSERT_EQ(RegCreateKeyExA(base(), "Conexi\xF3n", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.put(), nullptr),
            ERROR_SUCCESS);
  const char data[] = "Conexi\xF3n \x80 5";
  // sizeof includes the terminator of the byte string.
  ASSERT_EQ(RegSetValueExA(key.get(), "Descripci\xF3n", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data),
            ERROR_SUCCESS);
  Key wide = OpenKeyW(base(), u"Conexi\u00F3n");
  // Data set through the A call reads back through the W call as the wide text converted by the
  // code page.
  EXPECT_EQ(GetString(wide.get(), u"Descripci\u00F3n"), u"Conexi\u00F3n \u20AC 5");
  EXPECT_EQ(ValueNames(wide.get()), std::vector<std::u16string>{u"Descripci\u00F3n"});

  // Wide text comes back through the A calls in the code page, with '?' for
  // characters it lacks; sizes count ANSI bytes.
  ASSERT_EQ(SetString(wide.get(), u"Nombre", u"\u00D1and\u00FA \u65E5"), ERROR_SUCCESS);
  char buffer[32];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key.get(), "NOMBRE", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Seven characters, one of them replaced by '?', plus a terminator make 8 bytes.
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(buffer, "\xD1" "and\xFA ?");
  char name[32];
  DWORD cch = sizeof name;
  ASSERT_EQ(RegEnumValueA(key.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Descripci\xF3n");
  // The value name is 11 ANSI characters, counted without the terminator.
  EXPECT_EQ(cch, 11u);
  cch = sizeof name;
  // The key made above is the only subkey of base(), so index 0 finds it.
  ASSERT_EQ(RegEnumKeyExA(base(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Conexi\xF3n");

  // Multi-string data convert element by element, terminators included.
  const char multi[] = "uno\0d\xF3s\0";
  ASSERT_EQ(RegSetValueExA(key.get(), "Lista", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
            ERROR_SUCCESS);
  char16_t wide_multi[16];
  size = sizeof wide_multi;
  ASSERT_EQ(RegQueryValueExW(wide.get(), u"Lista", nullptr, nullptr, reinterpret_cast<BYTE*>(wide_multi), &size),
            ERROR_SUCCESS);
  // The 9 bytes of the list become 9 UTF-16 units: "uno", a terminator, three characters, a
  // terminator, and the final terminator.
  EXPECT_EQ(std::u16string(wide_multi, size / 2), std::u16string(u"uno\0d\u00F3s\0\0", 9));
}

TEST_P(RegistryApiAnyHive, EveryValueTypeRoundTrips) {
  Key key = CreateKeyW(base(), u"Types");
  const DWORD dword = 0xDEADBEEF;
  const ULONGLONG qword = 0x0123456789ABCDEFull;
  const BYTE binary[] = {0, 1, 2, 0xFF};
  const char16_t expand[] = u"%HOME%\\x";
  const char16_t multi[] = u"a\0b\0";
  struct Case {
    const char16_t* name;
    DWORD type;
    const void* data;
    DWORD size;
  };
  // Data are stored as given and not interpreted. The big-endian type keeps the same 4 bytes, an
  // expandable string is not expanded, and a type number outside the named ones is kept as it is.
  const Case cases[] = {
      {u"dword", REG_DWORD, &dword, 4},
      {u"big", REG_DWORD_BIG_ENDIAN, &dword, 4},
      {u"qword", REG_QWORD, &qword, 8},
      {u"binary", REG_BINARY, binary, sizeof binary},
      {u"expand", REG_EXPAND_SZ, expand, sizeof expand},
      {u"multi", REG_MULTI_SZ, multi, sizeof multi},
      {u"none", REG_NONE, nullptr, 0},
      {u"custom", 0x1234, binary, 2},
      {u"", REG_SZ, u"default", 16},
  };
  for (const auto& c : cases) {
    // All values are written first, so each later read also shows that no other write disturbed
    // it.
    ASSERT_EQ(RegSetValueExW(key.get(), c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size), ERROR_SUCCESS);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    BYTE buffer[64];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key.get(), c.name, nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.size);
    // Only the REG_NONE case has size 0 and null data, which memcmp must not be given.
    if (c.size) {
      EXPECT_EQ(std::memcmp(buffer, c.data, c.size), 0);
    }
  }
  // The default value answers to a null name too.
  EXPECT_EQ(GetString(key.get(), nullptr), u"default");
}

TEST_P(RegistryApiAnyHive, AccessRightsOfTheHandleAreEnforced) {
  CreateKeyW(base(), u"Rights");
  Key reader = OpenKeyW(base(), u"Rights", KEY_READ);
  // A handle opened only for reading refuses a write.
  EXPECT_EQ(SetString(reader.get(), u"v", u"x"), ERROR_ACCESS_DENIED);
  // Creating a subkey is checked against the key itself, not the handle's
  // rights: a read handle may create below it, and the new key's handle has
  // the rights asked for.
  Key child;
  EXPECT_EQ(RegCreateKeyExW(reader.get(), u"child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.put(), nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(SetString(child.get(), u"v", u"x"), ERROR_SUCCESS);
  Key writer = OpenKeyW(base(), u"Rights", KEY_WRITE);
  EXPECT_EQ(SetString(writer.get(), u"v", u"x"), ERROR_SUCCESS);
  DWORD size = 0;
  // A handle opened only for writing cannot query a value, while the read handle can.
  EXPECT_EQ(RegQueryValueExW(writer.get(), u"v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExW(reader.get(), u"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
}

TEST_P(RegistryApiAnyHive, HandleOfADeletedKeyAnswersKeyDeleted) {
  Key doomed = CreateKeyW(base(), u"Doomed");
  ASSERT_EQ(SetString(doomed.get(), u"v", u"x"), ERROR_SUCCESS);
  // The tree is deleted while `doomed` is still open.
  ASSERT_EQ(RegDeleteTreeW(base(), u"Doomed"), ERROR_SUCCESS);
  // A new key of the same name is another key.
  Key reborn = CreateKeyW(base(), u"Doomed");
  ASSERT_EQ(SetString(reborn.get(), u"v", u"new"), ERROR_SUCCESS);

  DWORD size = 0;
  // Every call through the old handle answers ERROR_KEY_DELETED, even though a key of the same
  // name exists again.
  EXPECT_EQ(RegQueryValueExW(doomed.get(), u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetString(doomed.get(), u"v", u"y"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(doomed.get(), u"v"), ERROR_KEY_DELETED);
  Key child;
  EXPECT_EQ(RegCreateKeyExW(doomed.get(), u"c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.put(), nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExW(doomed.get(), u"c", 0, KEY_READ, child.put()), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExW(doomed.get(), nullptr, 0, KEY_READ, child.put()), ERROR_KEY_DELETED);
  char16_t name[8];
  DWORD cch = 8;
  EXPECT_EQ(RegEnumKeyExW(doomed.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  cch = 8;
  EXPECT_EQ(RegEnumValueW(doomed.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  DWORD count = 0;
  EXPECT_EQ(RegQueryInfoKeyW(doomed.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(doomed.get(), u""), ERROR_KEY_DELETED);
  EXPECT_EQ(GetString(reborn.get(), u"v"), u"new");
  // Closing a handle to a deleted key still succeeds.
  EXPECT_EQ(RegCloseKey(doomed.release()), ERROR_SUCCESS);
}

TEST_P(RegistryApiAnyHive, DeleteKeyRefusesAKeyWithSubkeys) {
  Key parent = CreateKeyW(base(), u"Parent\\Child");
  ASSERT_EQ(SetString(parent.get(), u"v", u"x"), ERROR_SUCCESS);
  // A key with subkeys is refused with ERROR_ACCESS_DENIED and left whole.
  EXPECT_EQ(RegDeleteKeyW(base(), u"Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetString(parent.get(), u"v"), u"x");
  // Removing the child first makes the parent deletable.
  EXPECT_EQ(RegDeleteKeyW(base(), u"Parent\\Child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(base(), u"Parent"), ERROR_SUCCESS);
  Key gone;
  EXPECT_EQ(RegOpenKeyExW(base(), u"Parent", 0, KEY_READ, gone.put()), ERROR_FILE_NOT_FOUND);
  // Deleting a root itself is refused.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
  // ".." is not a reference to the parent; it is only a name that does not exist.
  EXPECT_EQ(RegDeleteTreeW(base(), u".."), ERROR_FILE_NOT_FOUND);
}

TEST_P(RegistryApiAnyHive, DeleteKeyWithEmptySubkeyDeletesTheHandlesKey) {
  Key key = CreateKeyW(base(), u"Self");
  // An empty subkey deletes the key the handle is open on.
  EXPECT_EQ(RegDeleteKeyW(key.get(), u""), ERROR_SUCCESS);
  Key gone;
  EXPECT_EQ(RegOpenKeyExW(base(), u"Self", 0, KEY_READ, gone.put()), ERROR_FILE_NOT_FOUND);
}

TEST_P(RegistryApiAnyHive, DeleteTreeRemovesEverythingBelow) {
  Key top = CreateKeyW(base(), u"Tree");
  ASSERT_EQ(SetString(top.get(), u"top", u"1"), ERROR_SUCCESS);
  for (const char16_t* path : {u"a\\b\\c", u"a\\d", u"e"}) {
    Key k = CreateKeyW(top.get(), path);
    ASSERT_EQ(SetString(k.get(), u"v", path), ERROR_SUCCESS);
  }
  // Opened before the deletion, so the handle can be checked after its key has gone.
  Key inner = OpenKeyW(top.get(), u"a\\b\\c");
  // Without a subkey: the contents go, the key stays.
  ASSERT_EQ(RegDeleteTreeW(top.get(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(top.get()).empty());
  EXPECT_TRUE(ValueNames(top.get()).empty());
  DWORD size = 0;
  // The subkeys were deleted, not merely hidden: a handle open inside them answers key-deleted.
  EXPECT_EQ(RegQueryValueExW(inner.get(), u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  // With a subkey: that key goes too.
  CreateKeyW(top.get(), u"x\\y");
  // The same key deleted again, this time through its full path from the root.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, Below(u"Tree").c_str()), ERROR_SUCCESS);
  // This time `top` itself is gone, so its own handle answers key-deleted.
  EXPECT_EQ(RegQueryValueExW(top.get(), u"top", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SubkeyNames(base()), std::vector<std::u16string>{});
}

TEST_P(RegistryApiAnyHive, QueryInfoCountsAndMeasures) {
  Key key = CreateKeyW(base(), u"Info");
  CreateKeyW(key.get(), u"one");
  CreateKeyW(key.get(), u"three");
  ASSERT_EQ(SetString(key.get(), u"name", u"0123456789"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key.get(), u"longer name", u"x"), ERROR_SUCCESS);
  // The class buffer is pre-filled and its size set to 5, so the call must clear them to show
  // there is no class.
  DWORD subkeys = 0, max_subkey = 0, values = 0, max_name = 0, max_data = 0, cch_class = 5;
  char16_t klass[5] = u"zzzz";
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), klass, &cch_class, nullptr, &subkeys, &max_subkey, nullptr, &values,
                             &max_name, &max_data, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u);
  // The longest subkey name, "three", has 5 characters.
  EXPECT_EQ(max_subkey, 5u);
  EXPECT_EQ(values, 2u);
  // The longest value name, "longer name", has 11 characters.
  EXPECT_EQ(max_name, 11u);
  // The largest data is "0123456789" with terminator: 11 characters, 2 bytes each, 22 bytes.
  EXPECT_EQ(max_data, 22u);
  EXPECT_EQ(cch_class, 0u);
  EXPECT_EQ(klass[0], u'\0');
  // After 2020-01-01 in FILETIME units.
  ULONGLONG stamp = (static_cast<ULONGLONG>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  EXPECT_GT(stamp, 132223104000000000ull);
}

TEST_F(RegistryApi, ClassesRootMergesTheUserAndMachineHives) {
  {
    Key empty_root;
    // The classes root opens even while neither hive has any class keys.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, empty_root.put()), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(empty_root.get()).empty());
  }
  Key machine = CreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Shared");
  Key user = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Classes\\Shared");
  CreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\MachineOnly");
  CreateKeyW(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly");
  ASSERT_EQ(SetString(machine.get(), u"both", u"machine"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(user.get(), u"both", u"user"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(machine.get(), u"machine", u"m"), ERROR_SUCCESS);
  CreateKeyW(machine.get(), u"m-sub");
  CreateKeyW(user.get(), u"u-sub");
  // "U-SUB" in the machine hive is the same name as the user's "u-sub" once case is ignored.
  CreateKeyW(machine.get(), u"U-SUB");

  Key merged = OpenKeyW(HKEY_CLASSES_ROOT, u"Shared");
  EXPECT_EQ(GetString(merged.get(), u"both"), u"user");
  EXPECT_EQ(GetString(merged.get(), u"machine"), u"m");
  // User subkeys come first, then those only the machine has. A name in both hives is listed once,
  // with the user's spelling.
  EXPECT_EQ(SubkeyNames(merged.get()), (std::vector<std::u16string>{u"u-sub", u"m-sub"}));
  CreateKeyW(machine.get(), u"later");
  // A key added to the machine hive after the merged handle was opened is seen through it.
  EXPECT_EQ(SubkeyNames(merged.get()), (std::vector<std::u16string>{u"u-sub", u"m-sub", u"later"}));
  ASSERT_EQ(RegDeleteKeyW(machine.get(), u"later"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(merged.get()), (std::vector<std::u16string>{u"both", u"machine"}));
  EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT),
            (std::vector<std::u16string>{u"Shared", u"UserOnly", u"MachineOnly"}));
  DWORD subkeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(merged.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // Two subkeys: the name in both hives counts once, and "later" was deleted above.
  EXPECT_EQ(subkeys, 2u);
  Key machine_only = OpenKeyW(HKEY_CLASSES_ROOT, u"MachineOnly");
  // Subkeys that exist only in the machine hive open through the merged root and through a merged
  // handle.
  Key through_parent = OpenKeyW(merged.get(), u"m-sub");

  // The machine hive is writable here, so writes and new keys go there.
  Key created = CreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{429C2821-BAD4-4C4B-B726-D7492B65579F}\\InprocServer32");
  ASSERT_EQ(SetString(created.get(), u"ThreadingModel", u"Apartment"), ERROR_SUCCESS);
  Key in_machine = OpenKeyW(HKEY_LOCAL_MACHINE,
                            u"Software\\Classes\\CLSID\\{429C2821-BAD4-4C4B-B726-D7492B65579F}\\InprocServer32");
  EXPECT_EQ(GetString(in_machine.get(), u"ThreadingModel"), u"Apartment");
  Key absent;
  // The user hive gained nothing from the write.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID", 0, KEY_READ, absent.put()),
            ERROR_FILE_NOT_FOUND);
  // A value written through a key the machine hive lacks lands there too,
  // and the same handle reads it.
  Key user_only = OpenKeyW(HKEY_CLASSES_ROOT, u"UserOnly");
  ASSERT_EQ(SetString(user_only.get(), u"w", u"1"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(user_only.get(), u"w"), u"1");
  Key machine_copy = OpenKeyW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\UserOnly");
  // The machine copy of the key was made by the write, so the machine hive now holds the key and
  // its value.
  EXPECT_EQ(GetString(machine_copy.get(), u"w"), u"1");

  // Deleting through the merged view deletes in both hives.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Shared"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Shared", 0, KEY_READ, absent.put()), ERROR_FILE_NOT_FOUND);
  // The machine copy is gone too, not only hidden behind the user's.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Shared", 0, KEY_READ, absent.put()),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, UsersRootIsEmptyAndReadOnly) {
  Key key;
  // The users root holds no keys and refuses any key or value written to it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u".DEFAULT", 0, KEY_READ, key.put()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetString(HKEY_USERS, u"v", u"x"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(SubkeyNames(HKEY_USERS).empty());
  // The root itself still opens for reading.
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, nullptr, 0, KEY_READ, key.put()), ERROR_SUCCESS);
}

TEST_F(RegistryApi, EachSandboxHasItsOwnHives) {
  Key key = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Mine");
  zarvo::testing::TempDir other;
  // From here new opens go to the hives in the other directory.
  setenv("ZARVO_REGISTRY_DIR", other.path().c_str(), 1);
  Key missing;
  // The key made in the sandbox's own hive is not visible there.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Mine", 0, KEY_READ, missing.put()), ERROR_FILE_NOT_FOUND);
  // A handle opened before the move stays in its hive.
  EXPECT_EQ(SetString(key.get(), u"still", u"works"), ERROR_SUCCESS);
  // The other directory has its own user hive file by now.
  EXPECT_TRUE(std::filesystem::exists(other.path() / "user.db"));
  setenv("ZARVO_REGISTRY_DIR", registry_dir().c_str(), 1);
  // Back in the sandbox's directory, the value written through the old handle is found in the
  // original hive.
  EXPECT_EQ(GetString(OpenKeyW(HKEY_CURRENT_USER, u"Software\\Mine").get(), u"still"), u"works");
}

TEST_P(RegistryApiAnyHive, ThreadsShareHandlesAndHives) {
  Key shared = CreateKeyW(base(), u"Threads");
  constexpr int kThreads = 4;
  constexpr int kValues = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kValues; ++i) {
        // Names are unique per thread and index; thread 2 at index 27 gives "t2-Bb" (27 % 26 = 1
        // gives 'B', 27 / 26 = 1 gives 'b').
        std::u16string name = u"t" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u"-" +
                              std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                              std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
        // Failures are counted in an atomic and checked after the join, not asserted inside the
        // threads.
        if (SetString(shared.get(), name.c_str(), name) != ERROR_SUCCESS) ++failures;
        Key own;
        // Values go through the one shared handle, while each subkey is made through its own path
        // from the root.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, Below(u"Threads\\" + name).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, own.put(), nullptr) != ERROR_SUCCESS) {
          ++failures;
        }
        if (GetString(shared.get(), name.c_str()) != name) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  DWORD subkeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(shared.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // 4 threads times 50 names make 200 subkeys and 200 values: nothing was lost or merged.
  EXPECT_EQ(subkeys, static_cast<DWORD>(kThreads * kValues));
  EXPECT_EQ(values, static_cast<DWORD>(kThreads * kValues));
}

TEST_P(RegistryApiAnyHive, KeysLieAtMost512LevelsDeep) {
  // The base lies two levels below the root: a mount is no new root.
  std::u16string chain = u"L";
  // 510 levels of "L"; Below() adds the two levels of the base, 512 in all.
  for (int level = 1; level < 510; ++level) chain += u"\\L";
  Key deepest = CreateKeyW(HKEY_CURRENT_USER, Below(chain).c_str());  // 512 levels below the root
  Key key;
  // A 513th level is refused whether it is made through a handle at depth 512 …
  EXPECT_EQ(RegCreateKeyExW(deepest.get(), u"one-more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_INVALID_PARAMETER);
  std::u16string longer = Below(u"Other\\" + chain);
  // … or spelled out as one path, where "Other" adds the extra level.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, longer.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                            nullptr),
            ERROR_INVALID_PARAMETER);
  // Nothing of a refused path is made.
  EXPECT_EQ(RegOpenKeyExW(base(), u"Other", 0, KEY_READ, key.put()), ERROR_FILE_NOT_FOUND);
}

TEST_P(RegistryApiAnyHive, AWriteBatchCommitsAllOrNothingAcrossHives) {
  // True exactly when the key can be opened for reading.
  auto exists = [](HKEY root, const char16_t* path) {
    Key key;
    return RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
  };
  // The abandoned round runs first, so the committed round starts from nothing.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    {
      // Every call until the end of this scope belongs to the batch. Leaving the scope without
      // Commit discards its writes.
      zarvo::registry::WriteBatch batch;
      Key user = CreateKeyW(base(), u"Batch");
      ASSERT_EQ(SetString(user.get(), u"v", u"1"), ERROR_SUCCESS);
      // The batch spans the machine hive as well as the back end's store.
      Key machine = CreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Batch");
      // A call that fails inside the batch undoes only itself.
      std::u16string too_long(256, u'k');
      Key refused;
      EXPECT_EQ(RegCreateKeyExW(user.get(), too_long.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, refused.put(),
                                nullptr),
                ERROR_INVALID_PARAMETER);
      EXPECT_EQ(GetString(user.get(), u"v"), u"1");  // the batch reads its own writes
      // Both handles are closed inside the batch's scope, before Commit.
      RegCloseKey(user.release());
      RegCloseKey(machine.release());
      if (commit) {
        EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
      }
    }
    // After the scope the keys exist in both hives exactly when the round committed.
    EXPECT_EQ(exists(base(), u"Batch"), commit);
    EXPECT_EQ(exists(HKEY_LOCAL_MACHINE, u"Software\\Batch"), commit);
  }
  // Only the committed round is left, in both hives.
  Key user = OpenKeyW(base(), u"Batch");
  EXPECT_EQ(GetString(user.get(), u"v"), u"1");
  EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, u"Software\\Batch"));
}

// Walks cross the batches a handle reads ahead (a few hundred entries, fewer
// when values are big) without losing, repeating or mixing up an entry.
TEST_P(RegistryApiAnyHive, AWalkByIndexReadsEveryEntryAcrossBatches) {
  // 700 subkeys and 700 values make the walks cross several read-ahead batches.
  constexpr int kEntries = 700;
  auto name_of = [](int i) {
    // Name lengths vary with i % 37; for example i = 40 gives "entry-xxx-40".
    std::string ascii = "entry-" + std::string(static_cast<std::size_t>(i % 37), 'x') + "-" + std::to_string(i);
    return std::u16string(ascii.begin(), ascii.end());
  };
  // Entries 7, 257 and 507 carry 300 KiB of data to shrink a batch. The rest carry i % 50 bytes,
  // so some values are empty.
  auto size_of = [](int i) -> std::size_t { return i % 250 == 7 ? 300 * 1024 : static_cast<std::size_t>(i % 50); };
  Key parent = CreateKeyW(base(), u"Many");
  {
    zarvo::registry::WriteBatch batch;  // one transaction: 1,400 durable ones would take long
    for (int i = 0; i < kEntries; ++i) {
      Key child = CreateKeyW(parent.get(), name_of(i).c_str());
      // Every byte holds i truncated to a byte, so the last byte read back identifies the entry.
      std::vector<BYTE> data(size_of(i), static_cast<BYTE>(i));
      ASSERT_EQ(RegSetValueExW(parent.get(), name_of(i).c_str(), 0, REG_BINARY, data.data(),
                               static_cast<DWORD>(data.size())),
                ERROR_SUCCESS);
    }
    ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  // 400 KiB is large enough for the biggest value.
  std::vector<BYTE> data(400 * 1024);
  // The loop runs one index past the last entry to check that the walk ends there.
  for (int i = 0; i <= kEntries; ++i) {
    char16_t name[256];
    DWORD cch = 256;
    // Names must come back in creation order at every index, with no entry repeated or skipped.
    LSTATUS rc = RegEnumKeyExW(parent.get(), static_cast<DWORD>(i), name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (i == kEntries) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    ASSERT_EQ(rc, ERROR_SUCCESS) << i;
    EXPECT_EQ(std::u16string(name, cch), name_of(i));
    cch = 256;
    DWORD size = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegEnumValueW(parent.get(), static_cast<DWORD>(i), name, &cch, nullptr, nullptr, data.data(), &size),
              ERROR_SUCCESS)
        << i;
    EXPECT_EQ(std::u16string(name, cch), name_of(i));
    EXPECT_EQ(size, size_of(i));
    if (size > 0) {
      // A mixed-up entry would show a different byte, or a size that differs from size_of(i).
      EXPECT_EQ(data[size - 1], static_cast<BYTE>(i));
    }
  }
}

}  // namespace
