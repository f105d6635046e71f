/*
 * Tests how the Reg* calls treat the SQLite hive files user.db and machine.db in the registry
 * directory (ZARVO_REGISTRY_DIR, or a default under XDG_CONFIG_HOME): the modes of new files, and
 * refusal of files that are not hives, are symbolic links or are damaged. It also covers hives
 * that are read-only, removed or replaced while in use, and the merged classes view when the
 * machine hive cannot be written. Hives are often prepared in a child through InChild, so this
 * process holds no cached copy, and then Checkpoint folds the log into the main file so that
 * ReadAll byte comparisons cover every change. Tests that point ZARVO_REGISTRY_DIR at a temporary
 * directory set it back to registry_dir() before they end. Steps that need another user run only
 * as root.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "registry/registry.h"
#include "registry_test_keys.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zarvo::testing::CreateKeyW;
using zarvo::testing::GetString;
using zarvo::testing::Key;
using zarvo::testing::OpenKeyW;
using zarvo::testing::SetString;

class HiveFile : public zarvo::testing::RegistrySandbox {
 protected:
  // These names match the files the runtime creates in the registry directory, as
  // NewHivesAreKeptPrivateWhateverTheUmask checks for user.db and machine.db.
  fs::path user_hive() const { return registry_dir() / "user.db"; }
  fs::path machine_hive() const { return registry_dir() / "machine.db"; }

  // Runs `body` in a child process, so that this process has not opened (and
  // does not cache) the hive it prepares. The child's failures fail the test.
  static void InChild(const std::function<bool()>& body) { zarvo::testing::InChildProcess(body); }

  // Folds the write-ahead log into the main file, as a clean shutdown does,
  // so that the file holds every committed change.
  static void Checkpoint(const fs::path& file) {
    // TRUNCATE also empties the -wal file, so afterwards the main file alone holds the pages; the
    // later chmod calls and byte comparisons act on that one file.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  // Returns bool so it can serve as an InChild body. The value name holds a non-ASCII letter,
  // which later tests read back in upper case to check case-insensitive lookup beyond ASCII. A
  // nonzero status from the create call means failure.
  static bool PrepareHive(HKEY root) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, u"Software\\Orvo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr)) return false;
    bool ok = SetString(key, u"Descripci\u00F3n", u"guardada") == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  }
};

// A file that cannot be opened reads as an empty string, because the unopened stream yields no
// characters.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Masks with 07777 so the setuid, setgid and sticky bits still count and 0600 compares exactly; a
// failed stat records a test failure and returns 0 from the zeroed struct.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Restores the process umask when the test ends.
class UmaskGuard {
 public:
  // umask returns the mask in force before, which the destructor puts back.
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(HiveFile, NewHivesAreKeptPrivateWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so a mode narrower than 0666 or 0777 can only come
  // from the runtime itself.
  UmaskGuard open_umask(0);
  fs::path dir = registry_dir() / "nested" / "registry";
  // Neither level exists yet, so the first write must create both directories; only the last one
  // is checked for 0700.
  setenv("ZARVO_REGISTRY_DIR", dir.c_str(), 1);
  Key key = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Private");
  ASSERT_EQ(SetString(key.get(), u"v", u"x"), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir / "user.db"), 0600u);
  // The log file need not exist after one write, so its mode is checked only when it does.
  if (fs::exists(dir / "user.db-wal")) {
    EXPECT_EQ(ModeOf(dir / "user.db-wal"), 0600u);
  }
  Key machine = CreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Shared");
  // Unlike the private user hive, the machine hive is readable by group and others, which
  // AnotherUserReadsTheMachineHiveButCannotWriteIt relies on.
  EXPECT_EQ(ModeOf(dir / "machine.db"), 0644u);
}

TEST_F(HiveFile, UserHiveDefaultsToTheConfigDirectory) {
  UmaskGuard open_umask(0);
  // With ZARVO_REGISTRY_DIR unset, the user hive goes to zarvo/registry below XDG_CONFIG_HOME.
  unsetenv("ZARVO_REGISTRY_DIR");
  setenv("XDG_CONFIG_HOME", (registry_dir() / "config").c_str(), 1);
  {
    Key key = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Here");
  }
  // The expected path is built from registry_dir(), so the variable can be unset before the
  // checks.
  unsetenv("XDG_CONFIG_HOME");
  fs::path expected = registry_dir() / "config" / "zarvo" / "registry";
  EXPECT_TRUE(fs::exists(expected / "user.db"));
  EXPECT_EQ(ModeOf(expected), 0700u);
  EXPECT_EQ(ModeOf(expected / "user.db"), 0600u);
}

TEST_F(HiveFile, AFileThatIsNotAHiveIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  // One input is not SQLite at all; the other is a valid SQLite database whose schema is not a
  // hive's. Both must give ERROR_BADDB.
  const Case cases[] = {
      {"garbage",
       [](const fs::path& f) {
         std::ofstream out(f, std::ios::binary);
         for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 131 + 7) & 0xFF));
       }},
      {"another application's database",
       [](const fs::path& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE invoices(id INTEGER); INSERT INTO invoices VALUES(1);", nullptr, nullptr,
                      nullptr);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file = user_hive();
    // Each case starts from a fresh file built only by its own make function.
    fs::remove(file);
    c.make(file);
    // The snapshot shows that refusing the file wrote nothing to it; no -wal file may appear
    // either.
    std::string before = ReadAll(file);
    Key key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, key.put()), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr),
              ERROR_BADDB);
    EXPECT_EQ(SetString(HKEY_CURRENT_USER, u"v", u"x"), ERROR_BADDB);
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
  }
}

TEST_F(HiveFile, AHiveFileRemovedOrReplacedWhileInUseIsNoticed) {
  { Key before = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Before"); }
  Key held = OpenKeyW(HKEY_CURRENT_USER, u"Software\\Before");
  // Removes the main file and its log and shared-memory companions while `held` is still open.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(user_hive().string() + suffix);

  // Calls from the root see the new state of the directory ...
  Key key;
  // A path walk from the root looks at the directory again, finds no hive and so no
  // Software\Before.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Before", 0, KEY_READ, key.put()), ERROR_FILE_NOT_FOUND);
  // Creating from the root makes a new user.db in place of the removed one.
  Key after = CreateKeyW(HKEY_CURRENT_USER, u"Software\\After");
  EXPECT_TRUE(fs::exists(user_hive()));
  // ... while a handle opened earlier stays with the file it was opened in.
  EXPECT_EQ(SetString(held.get(), u"v", u"x"), ERROR_SUCCESS);
  // The write through `held` went to the removed file, so the new hive still lacks
  // Software\Before.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Before", 0, KEY_READ, key.put()), ERROR_FILE_NOT_FOUND);

  RegCloseKey(after.release());
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(user_hive().string() + suffix);
  // A hundred 'z' bytes carry no SQLite header, so the next open is refused and the file must stay
  // exactly as written.
  std::ofstream(user_hive(), std::ios::binary) << std::string(100, 'z');
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, key.put()), ERROR_BADDB);
  EXPECT_EQ(ReadAll(user_hive()), std::string(100, 'z'));
}

TEST_F(HiveFile, ADamagedHiveReportsCorruptionAndIsLeftAlone) {
  // The child writes Software\Orvo, and the checkpoint moves its pages into the main file before
  // it is damaged.
  InChild([] { return PrepareHive(HKEY_CURRENT_USER); });
  Checkpoint(user_hive());
  // Overwrite every page after the first (the schema) with garbage.
  std::string bytes = ReadAll(user_hive());
  // If the file had only one 4096-byte page, the loop below would damage nothing.
  ASSERT_GT(bytes.size(), 4096u);
  for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i & 0x3F));
  {
    std::ofstream out(user_hive(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  Key key;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvo", 0, KEY_READ, key.put());
  EXPECT_TRUE(rc == ERROR_REGISTRY_CORRUPT || rc == ERROR_BADDB) << rc;
  rc = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                       nullptr);
  EXPECT_TRUE(rc == ERROR_REGISTRY_CORRUPT || rc == ERROR_BADDB) << rc;
  // `bytes` now holds the damaged image, which must come back byte for byte unchanged.
  EXPECT_EQ(ReadAll(user_hive()), bytes);
}

TEST_F(HiveFile, AReadOnlyHiveServesReadsAndRefusesWrites) {
  struct Case {
    const char* what;
    bool lock_directory;
  };
  // The first case makes only the file read-only; the second also takes write permission from the
  // directory, so no log or shared-memory file can be made beside the hive.
  for (const Case& c : {Case{"file without write permission", false}, Case{"read-only directory too", true}}) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory and hive; ZARVO_REGISTRY_DIR is set back at the end of the
    // loop body.
    zarvo::testing::TempDir dir;
    setenv("ZARVO_REGISTRY_DIR", dir.path().c_str(), 1);
    fs::path file = dir.path() / "user.db";
    InChild([] { return PrepareHive(HKEY_CURRENT_USER); });
    Checkpoint(file);
    ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
    if (c.lock_directory) {
      ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    }
    std::string before = ReadAll(file);

    Key key = OpenKeyW(HKEY_CURRENT_USER, u"Software\\Orvo");
    // The name is asked for in upper case, including the accented letter.
    EXPECT_EQ(GetString(key.get(), u"DESCRIPCI\u00D3N"), u"guardada");
    EXPECT_EQ(SetString(key.get(), u"v", u"x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(key.get(), u"Descripci\u00F3n"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software"), ERROR_ACCESS_DENIED);
    Key child;
    EXPECT_EQ(RegCreateKeyExW(key.get(), u"c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, child.put(), nullptr),
              ERROR_ACCESS_DENIED);
    // Creating a key that exists only opens it: no write is needed.
    Key existing;
    DWORD disposition = 0;
    // The path is given in another case and with KEY_READ; the disposition shows the key was only
    // opened.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\ORVO", 0, nullptr, 0, KEY_READ, nullptr,
                              existing.put(), &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(GetString(existing.get(), u"Descripci\u00F3n"), u"guardada");
    EXPECT_EQ(GetString(key.get(), u"Descripci\u00F3n"), u"guardada");
    EXPECT_EQ(ReadAll(file), before);
    RegCloseKey(key.release());
    // Only root can chown to another owner, so this part runs only as root.
    if (::geteuid() == 0) {
      // The same as the hive's owner without root's override, for whom SQLite
      // reports the missing shared-memory file differently.
      ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
      InChild([] {
        // The child becomes uid and gid 65534, the new owner of the file and directory, so the
        // file's mode bits apply without root's override.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvo", 0, KEY_ALL_ACCESS, &key)) return false;
        bool ok = GetString(key, u"Descripci\u00F3n") == u"guardada" && SetString(key, u"v", u"x") == ERROR_ACCESS_DENIED;
        RegCloseKey(key);
        return ok;
      });
      EXPECT_EQ(ReadAll(file), before);
    }
    ::chmod(dir.path().c_str(), 0700);
    // This case's directory is about to go, so calls return to the sandbox's own directory.
    setenv("ZARVO_REGISTRY_DIR", registry_dir().c_str(), 1);
  }
}

TEST_F(HiveFile, AHiveFileThatIsASymbolicLinkIsRefused) {
  zarvo::testing::TempDir elsewhere;
  // One target exists with known content and mode 0640, the other does not exist; neither may be
  // followed, created or changed.
  const fs::path existing = elsewhere.path() / "precious";
  std::ofstream(existing) << "precious data";
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  const fs::path missing = elsewhere.path() / "missing";
  for (const fs::path& target : {existing, missing}) {
    SCOPED_TRACE(target.string());
    zarvo::testing::TempDir dir;
    setenv("ZARVO_REGISTRY_DIR", dir.path().c_str(), 1);
    fs::create_symlink(target, dir.path() / "user.db");
    Key key;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                              nullptr),
              ERROR_CANTOPEN);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, key.put()), ERROR_CANTOPEN);
    // Opening through a link to a missing target must not create the target.
    EXPECT_EQ(fs::exists(missing), false);
    EXPECT_EQ(ReadAll(existing), "precious data");
    EXPECT_EQ(ModeOf(existing), 0640u);
    EXPECT_FALSE(fs::exists(existing.string() + "-wal"));
    EXPECT_FALSE(fs::exists(existing.string() + "-shm"));
  }
  setenv("ZARVO_REGISTRY_DIR", registry_dir().c_str(), 1);
}

TEST_F(HiveFile, ClassesWritesGoToTheUserWhenTheMachineHiveIsReadOnly) {
  // The machine hive is written only in children, then made read-only, so this process first sees
  // it read-only.
  InChild([] { return PrepareHive(HKEY_LOCAL_MACHINE); });
  Checkpoint(machine_hive());
  InChild([] {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Zarvo.Demo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr)) {
      return false;
    }
    // An empty value name addresses the key's default value.
    bool ok = SetString(key, u"", u"machine") == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  });
  Checkpoint(machine_hive());
  ASSERT_EQ(::chmod(machine_hive().c_str(), 0444), 0);

  // HKEY_CLASSES_ROOT merges Software\Classes from both hives; a key found only in the machine
  // hive reads the machine's value.
  Key merged = OpenKeyW(HKEY_CLASSES_ROOT, u"Zarvo.Demo");
  EXPECT_EQ(GetString(merged.get(), u""), u"machine");
  // The machine's key cannot change: the user's hive takes the write and
  // wins on reads from then on.
  ASSERT_EQ(SetString(merged.get(), u"", u"user"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(merged.get(), u""), u"user");
  Key user = OpenKeyW(HKEY_CURRENT_USER, u"Software\\Classes\\Zarvo.Demo");
  EXPECT_EQ(GetString(user.get(), u""), u"user");
  Key machine = OpenKeyW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Zarvo.Demo");
  EXPECT_EQ(GetString(machine.get(), u""), u"machine");
  // A new key created through HKEY_CLASSES_ROOT lands in the user hive, as opening it below
  // HKEY_CURRENT_USER shows.
  Key created = CreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{C6424F6B-265D-4601-98E9-1675CAA6B212}");
  Key in_user = OpenKeyW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{C6424F6B-265D-4601-98E9-1675CAA6B212}");
  // Deleting a key the read-only hive also holds is refused as a whole.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Zarvo.Demo"), ERROR_ACCESS_DENIED);
  // The refused delete left the user hive's copy in place as well.
  EXPECT_EQ(GetString(user.get(), u""), u"user");
}

TEST_F(HiveFile, AnotherUserReadsTheMachineHiveButCannotWriteIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write the machine hive as another user reads it";
  Key machine = CreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Zarvo.Demo");
  ASSERT_EQ(SetString(machine.get(), u"v", u"m\u00E1quina"), ERROR_SUCCESS);
  // Opens the directory to other users, who could not enter it at the runtime's own mode of 0700.
  ASSERT_EQ(::chmod(registry_dir().c_str(), 0755), 0);
  InChild([] {
    // Unprivileged: the directory holds no user hive and none can be made.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Zarvo.Demo", 0, KEY_ALL_ACCESS, &key)) return false;
    bool ok = GetString(key, u"v") == u"m\u00E1quina" && SetString(key, u"w", u"x") == ERROR_ACCESS_DENIED;
    RegCloseKey(key);
    // The merged classes read the machine's entries all the same.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Zarvo.Demo", 0, KEY_READ, &key)) return false;
    ok = ok && GetString(key, u"v") == u"m\u00E1quina";
    RegCloseKey(key);
    HKEY created = nullptr;
    // A new class key has nowhere to go: the machine hive is read-only and no user hive can be
    // made.
    ok = ok && RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Zarvo.Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                               nullptr) == ERROR_ACCESS_DENIED;
    // A class key that exists opens through the creating call too, without
    // a hive to write to.
    DWORD disposition = 0;
    ok = ok && RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Zarvo.Demo", 0, nullptr, 0, KEY_READ, nullptr, &created,
                               &disposition) == ERROR_SUCCESS;
    ok = ok && disposition == REG_OPENED_EXISTING_KEY && GetString(created, u"v") == u"m\u00E1quina";
    // `created` is still null if the create call failed.
    if (created != nullptr) RegCloseKey(created);
    return ok;
  });
  // The child's calls must not have made a user hive in the directory.
  EXPECT_FALSE(fs::exists(user_hive()));
}

TEST_F(HiveFile, AMissingMachineHiveThatCannotBeMadeReadsAsEmpty) {
  // A directory below a regular file cannot be made, not even by root.
  zarvo::testing::TempDir dir;
  fs::path blocker = dir.path() / "not-a-directory";
  std::ofstream(blocker) << "x";
  setenv("ZARVO_REGISTRY_DIR", (blocker / "registry").c_str(), 1);
  Key key;
  // The machine root still opens with a null subkey, reading as an empty hive, while any subkey
  // below it is missing.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, key.put()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, key.put()), ERROR_SUCCESS);
  // Creating needs the hive file, whose directory cannot be made, so both roots refuse.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                            nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                            nullptr),
            ERROR_ACCESS_DENIED);
  setenv("ZARVO_REGISTRY_DIR", registry_dir().c_str(), 1);
}

}  // namespace
