#include "hive_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/win_error.h"
#include "reg_error.h"
#include "registry/registry.h"

namespace zarvo::registry {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMachineDir = "/var/lib/zarvo/registry";
constexpr int kBusyTimeoutMs = 30000;

fs::path EnvPath(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? fs::path(value) : fs::path();
}

fs::path HiveDirectory(HiveKind kind) {
  if (auto dir = EnvPath("ZARVO_REGISTRY_DIR"); !dir.empty()) return dir;
  if (kind == HiveKind::Machine) return kMachineDir;
  fs::path config = EnvPath("XDG_CONFIG_HOME");
  if (config.empty()) {
    fs::path home = EnvPath("HOME");
    config = (home.empty() ? fs::path("/tmp") : home) / ".config";
  }
  return config / "zarvo" / "registry";
}

// mkdir -p, giving each directory it makes exactly `mode` (not mode & ~umask).
bool MakeDirectories(const fs::path& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (dir.has_parent_path() && dir.parent_path() != dir && !MakeDirectories(dir.parent_path(), mode)) return false;
  if (::mkdir(dir.c_str(), mode) != 0) return errno == EEXIST;
  return ::chmod(dir.c_str(), mode) == 0;
}

// A hive may be written when this process may write it and its directory
// (SQLite keeps its WAL and shared-memory files beside it), and when the file
// grants write permission to someone at all: a hive made read-only with
// chmod a-w stays read-only even for root, for whom access() always says yes.
bool WritableFile(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  if (::access(file.c_str(), W_OK) != 0) return false;
  fs::path dir = file.parent_path();
  return ::access(dir.empty() ? "." : dir.c_str(), W_OK) == 0;
}

enum class FileState { Missing, Empty, Database, Foreign };

// A hive file that is a symbolic link (dangling or not) is refused: writing
// through it would make its target a hive, with the hive's modes and the
// journal files beside the target.
FileState Inspect(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileState::Missing;
    Fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Fail(ERROR_CANTOPEN);
  }
  char header[16] = {};
  ssize_t n = ::read(fd, header, sizeof header);
  ::close(fd);
  if (n == 0) return FileState::Empty;
  if (n == static_cast<ssize_t>(sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0) {
    return FileState::Database;
  }
  return FileState::Foreign;
}

std::string UriFor(const fs::path& file, bool writable, bool immutable) {
  std::string uri = "file:";
  for (unsigned char c : file.string()) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      uri += buf;
    } else {
      uri += static_cast<char>(c);
    }
  }
  uri += writable ? "?mode=rw" : "?mode=ro";
  if (immutable) uri += "&immutable=1";
  return uri;
}

std::int64_t ApplicationId(Database& db) {
  StatementUse q(db.Cached("PRAGMA application_id"));
  return q->Step() ? q->Int(0) : 0;
}

bool HasTables(Database& db) {
  StatementUse q(db.Cached("SELECT count(*) FROM sqlite_master"));
  return q->Step() && q->Int(0) > 0;
}

struct HiveIdentity {
  std::int64_t application_id = 0;
  bool has_tables = false;
};

// Both facts from one snapshot: another process may be initialising the same
// new hive right now, and a schema seen without its application id would look
// like a foreign database.
HiveIdentity ReadIdentityInTransaction(Database& db) { return {ApplicationId(db), HasTables(db)}; }

HiveIdentity ReadIdentity(Database& db) {
  ReadTransaction snapshot(db);
  return ReadIdentityInTransaction(db);
}

// Switching to WAL needs a moment of exclusive access; another process
// creating the same hive at the same time may hold it briefly.
void EnableWal(Database& db) {
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xFF) != SQLITE_BUSY || attempt > 3000) Fail(ToRegError(rc));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::shared_ptr<FileHive> OpenFile(const fs::path& file, HiveKind kind) {
  const mode_t file_mode = kind == HiveKind::User ? 0600 : 0644;
  FileState state = Inspect(file);
  if (state == FileState::Foreign) Fail(ERROR_BADDB);
  if (state == FileState::Missing) {
    fs::path dir = file.parent_path();
    if (!MakeDirectories(dir, kind == HiveKind::User ? 0700 : 0755) || ::access(dir.c_str(), W_OK) != 0) {
      if (kind == HiveKind::Machine) return nullptr;
      Fail(ERROR_ACCESS_DENIED);
    }
    // O_EXCL: never through a link that appeared meanwhile; a file another
    // process made meanwhile is fine.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, file_mode);
    if (fd < 0 && errno == EEXIST) return OpenFile(file, kind);
    if (fd < 0) {
      if (kind == HiveKind::Machine) return nullptr;
      Fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN);
    }
    ::fchmod(fd, file_mode);
    ::close(fd);
  }
  bool writable = WritableFile(file);
  auto db = std::make_unique<Database>(UriFor(file, writable, false),
                                       (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW);
  sqlite3_busy_timeout(db->get(), kBusyTimeoutMs);
  HiveIdentity identity;
  try {
    // Read first: a damaged or foreign file is refused before anything
    // could write to it.
    identity = ReadIdentity(*db);
  } catch (const RegError& e) {
    // A read-only WAL hive in a directory we cannot write has no
    // shared-memory file to use; nobody can be writing it, so read it as
    // immutable. SQLite reports that as "cannot open" or, for a process
    // without root's override, as "read-only database".
    if (writable || (e.code != ERROR_CANTOPEN && e.code != ERROR_ACCESS_DENIED)) throw;
    db = std::make_unique<Database>(UriFor(file, false, true), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
    identity = ReadIdentity(*db);
  }
  if (identity.has_tables && identity.application_id != FileHive::kApplicationId) Fail(ERROR_BADDB);
  if (writable) {
    EnableWal(*db);
    db->Execute("PRAGMA synchronous=FULL");
    if (identity.has_tables) FileHive::UpgradeSchema(*db);
    if (!identity.has_tables) {
      // Another process may have initialised the hive since it was read.
      WriteTransaction tx(*db);
      HiveIdentity now = ReadIdentityInTransaction(*db);
      if (!now.has_tables) {
        FileHive::InitializeSchema(*db);
      } else if (now.application_id != FileHive::kApplicationId) {
        Fail(ERROR_BADDB);
      }
      tx.Commit();
    }
  } else if (!identity.has_tables) {
    // An empty read-only file: a hive with nothing in it.
    db = std::make_unique<Database>(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    FileHive::InitializeSchema(*db);
  }
  return std::make_shared<FileHive>(file, std::move(db), writable);
}

struct CachedHive {
  std::shared_ptr<FileHive> hive;
  dev_t device;
  ino_t inode;
};
// Keyed by the file name as text: comparing paths as paths walks their
// components, and this lookup runs on every call from a predefined root.
using HiveCache = std::unordered_map<std::string, CachedHive>;

// Never destroyed: a handle may outlive static destruction, and closing a
// hive at exit buys nothing (every write is durable already).
std::mutex g_hives_mutex;
HiveCache* g_hives = new HiveCache();
std::vector<HiveCache*>* g_abandoned = new std::vector<HiveCache*>();

// An SQLite connection must not be used on both sides of a fork: the child
// starts with an empty cache and opens hives afresh. The parent's
// connections are abandoned in the child, not closed (closing could release
// the parent's locks and remove its journal).
void LockForFork() { g_hives_mutex.lock(); }
void UnlockInParent() { g_hives_mutex.unlock(); }
void ForgetInChild() {
  g_abandoned->push_back(g_hives);
  g_hives = new HiveCache();
  g_hives_mutex.unlock();
}
const int g_fork_handlers = pthread_atfork(LockForFork, UnlockInParent, ForgetInChild);

HiveCache& Hives() { return *g_hives; }

// At exit, the committed changes still in a hive's journal (-wal) are folded
// into the hive file, so that the file alone holds all of them (a copy of it
// misses nothing). The connections stay open: handles may outlive this.
struct FoldJournalsAtExit {
  ~FoldJournalsAtExit() {
    std::unique_lock lock(g_hives_mutex, std::try_to_lock);
    if (!lock) return;  // another thread is opening a hive: leave it be
    for (auto& [name, cached] : *g_hives) cached.hive->FoldJournal();
  }
} g_fold_journals_at_exit;

}  // namespace

fs::path HivePath(HiveKind kind) {
  return HiveDirectory(kind) / (kind == HiveKind::User ? "user.db" : "machine.db");
}

namespace {

// HivePath as text, remembered per thread for the environment it was made
// from: the environment is read on every call, the path built only when it
// changed.
const std::string& HiveFileName(HiveKind kind) {
  struct Remembered {
    std::string environment;
    std::string file[2];
  };
  thread_local Remembered remembered;
  std::string environment;
  for (const char* name : {"ZARVO_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"}) {
    const char* value = std::getenv(name);
    environment += value ? value : "";
    environment += '\0';
  }
  if (environment != remembered.environment || remembered.file[0].empty()) {
    remembered.environment = std::move(environment);
    remembered.file[0] = HivePath(HiveKind::User).string();
    remembered.file[1] = HivePath(HiveKind::Machine).string();
  }
  return remembered.file[kind == HiveKind::User ? 0 : 1];
}

}  // namespace

std::shared_ptr<FileHive> OpenHive(HiveKind kind) {
  const std::string& file = HiveFileName(kind);
  std::lock_guard lock(g_hives_mutex);
  auto& hives = Hives();
  struct stat st {};
  bool present = ::stat(file.c_str(), &st) == 0;
  if (auto it = hives.find(file); it != hives.end()) {
    // The same file as when it was opened: not removed or replaced since.
    if (present && st.st_dev == it->second.device && st.st_ino == it->second.inode) return it->second.hive;
    hives.erase(it);  // handles into the old file keep it
  }
  // Close hives no handle uses any more (the process moved its registry).
  std::erase_if(hives, [](const auto& entry) { return entry.second.hive.use_count() == 1; });
  auto hive = OpenFile(file, kind);
  if (hive && ::stat(file.c_str(), &st) == 0) hives.emplace(file, CachedHive{hive, st.st_dev, st.st_ino});
  return hive;
}

}  // namespace zarvo::registry

namespace zarvo::registry {

std::string ClassesChangeToken() noexcept {
  try {
    std::string token;
    for (HiveKind kind : {HiveKind::User, HiveKind::Machine}) {
      const std::shared_ptr<FileHive> hive = OpenHive(kind);
      if (!hive) {
        token += "none:" + HivePath(kind).string();
        continue;
      }
      token += hive->file().string();
      token += '\0';
      // The file itself: a hive replaced at the same path (a package's
      // upgrade) may start at the same version as the old one.
      struct stat st {};
      if (::stat(hive->file().c_str(), &st) == 0) {
        token.append(reinterpret_cast<const char*>(&st.st_dev), sizeof st.st_dev);
        token.append(reinterpret_cast<const char*>(&st.st_ino), sizeof st.st_ino);
      }
      hive->AppendCommitToken(token);
    }
    return token;
  } catch (...) {
    return {};
  }
}

}  // namespace zarvo::registry
