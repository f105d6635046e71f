#include "mount_table.h"

#include <libpq-fe.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "base/win_error.h"
#include "key_names.h"
#include "mounted_hive.h"
#include "reg_error.h"
#include "registry/failure_text.h"
#include "text/code_page.h"

namespace zarvo::registry {

namespace {

constexpr const char* kDefaultTableFile = "/etc/zarvo/registry-mounts.conf";

std::string TableFile() {
  const char* file = std::getenv("ZARVO_REGISTRY_MOUNTS");
  return file && *file ? file : kDefaultTableFile;
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A refusal of the table, naming where and why (never the connection text,
// which may hold what must not be printed).
struct Refusal {
  std::string why;
};

[[noreturn]] void Refuse(std::string why) { throw Refusal{std::move(why)}; }

void ParseKeyPath(std::string_view text, Mount& mount) {
  std::size_t slash = text.find('\\');
  std::string_view root = Trim(text.substr(0, slash));
  if (SameLetters(root, "HKEY_LOCAL_MACHINE") || SameLetters(root, "HKLM")) {
    mount.root = Root::LocalMachine;
    mount.display = "HKEY_LOCAL_MACHINE";
  } else if (SameLetters(root, "HKEY_CURRENT_USER") || SameLetters(root, "HKCU")) {
    mount.root = Root::CurrentUser;
    mount.display = "HKEY_CURRENT_USER";
  } else {
    Refuse("a mount lies under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER");
  }
  if (slash == std::string_view::npos || slash + 1 >= text.size()) Refuse("a mount cannot be a root itself");
  std::string_view below = text.substr(slash + 1);
  std::u16string wide = text::Utf8ToWide(below);
  std::vector<std::u16string_view> parts;
  try {
    parts = SplitPath(wide);
  } catch (const RegError&) {
    Refuse("the key path is not valid");
  }
  if (parts.empty()) Refuse("a mount cannot be a root itself");
  std::vector<std::u16string> folded;
  for (auto part : parts) folded.push_back(Fold(part));
  // HKEY_CLASSES_ROOT reads Software\Classes of the local hives directly:
  // a mount at, below or above it would be bypassed by every class lookup.
  const std::u16string_view classes[] = {u"software", u"classes"};
  const std::size_t shared = std::min(folded.size(), std::size(classes));
  if (std::equal(classes, classes + shared, folded.begin())) {
    Refuse("a mount cannot hold or lie in Software\\Classes (HKEY_CLASSES_ROOT reads the local hives)");
  }
  for (auto& part : folded) {
    if (!mount.folded_path.empty()) mount.folded_path += u'\\';
    mount.folded_path += part;
  }
  mount.depth = folded.size();
  mount.display += '\\';
  mount.display += text::WideToUtf8(wide.substr(0, wide.size() - (wide.back() == u'\\' ? 1 : 0)));
}

// Whether the connection `text` names a password: as a keyword (the server's
// password, or sslpassword, that of the client's key), in a URI, or in a
// database name that reads as a connection itself (libpq would take it for
// a plain name here, which a server's "does not exist" message repeats).
// Raises a Refusal for text libpq cannot parse.
bool NamesPassword(const std::string& text) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (!options) {
    PQfreemem(error);
    Refuse("the connection is not a libpq connection string or URI");
  }
  bool has_password = false;
  std::string dbname;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    const std::string_view keyword = o->keyword;
    if (!o->val || !*o->val) continue;
    if (keyword == "password" || keyword == "sslpassword") has_password = true;
    if (keyword == "dbname") dbname = o->val;
  }
  PQconninfoFree(options);
  const bool dbname_is_connection = dbname.find('=') != std::string::npos || dbname.starts_with("postgresql://") ||
                                    dbname.starts_with("postgres://");
  if (has_password || !dbname_is_connection) return has_password;
  try {
    return NamesPassword(dbname);
  } catch (const Refusal&) {
    return false;  // a plain (if odd) database name
  }
}

void ParseConnection(std::string_view text, Mount& mount) {
  if (text.empty()) Refuse("the mount names no connection");
  mount.connection = std::string(text);
  if (NamesPassword(mount.connection)) {
    Refuse("the connection holds a password; put it in the password file or a service file");
  }
}

bool Nested(const Mount& a, const Mount& b) {
  if (a.root != b.root) return false;
  const Mount& shorter = a.depth <= b.depth ? a : b;
  const Mount& longer = a.depth <= b.depth ? b : a;
  return longer.folded_path.starts_with(shorter.folded_path) &&
         (longer.folded_path.size() == shorter.folded_path.size() ||
          longer.folded_path[shorter.folded_path.size()] == u'\\');
}

struct TableIdentity {
  std::string file;
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  // Both times: a copy that keeps the old modification time (cp -p) still
  // changes the status time.
  timespec modified{};
  timespec changed{};

  bool operator==(const TableIdentity& o) const {
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return file == o.file && present == o.present && device == o.device && inode == o.inode && size == o.size &&
           same(modified, o.modified) && same(changed, o.changed);
  }
};

TableIdentity Identify(std::string file) {
  TableIdentity id;
  id.file = std::move(file);
  struct stat st {};
  if (::stat(id.file.c_str(), &st) != 0) return id;
  id.present = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  return id;
}

// File times come from a clock that lags by up to a scheduler tick, so a
// file rewritten in place with the same size right after it was read can
// keep its times: while its last change is this recent, its content is
// compared too.
constexpr std::int64_t kRacyNanoseconds = 1'000'000'000;

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

std::int64_t Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

bool RecentlyChanged(const TableIdentity& id, std::int64_t read_at) {
  return std::max(Nanoseconds(id.modified), Nanoseconds(id.changed)) + kRacyNanoseconds >= read_at;
}

std::string ReadContent(const TableIdentity& id) {
  if (!id.present) return {};
  struct stat st {};
  // A directory opens and reads as nothing: it would pass for an empty table.
  if (::stat(id.file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    FailExplained(ERROR_BADDB, "registry mount table " + id.file + ": not a regular file");
  }
  std::ifstream in(id.file, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  if (!in || in.bad()) FailExplained(ERROR_ACCESS_DENIED, "registry mount table " + id.file + ": cannot be read");
  return content.str();
}

}  // namespace

MountTable ParseMountTable(std::string_view content, const std::string& file) {
  MountTable table;
  std::size_t line_number = 0;
  try {
    while (!content.empty()) {
      ++line_number;
      const std::size_t end = content.find('\n');
      std::string_view line = content.substr(0, end);
      content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
      // An editor's byte-order mark is no part of the first key path.
      if (line_number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
      std::string_view text = Trim(line);
      if (text.empty() || text.front() == '#' || text.front() == ';') continue;
      // libpq and the key path would each see only part of such a line.
      if (text.find('\0') != std::string_view::npos) Refuse("the line holds a NUL byte");
      std::size_t equals = text.find('=');
      if (equals == std::string_view::npos) Refuse("expected KEY-PATH = CONNECTION");
      Mount mount;
      ParseKeyPath(Trim(text.substr(0, equals)), mount);
      ParseConnection(Trim(text.substr(equals + 1)), mount);
      for (auto& other : table.mounts) {
        if (Nested(other, mount)) Refuse("mounts " + other.display + " and " + mount.display + " overlap");
      }
      table.mounts.push_back(std::move(mount));
    }
  } catch (const Refusal& refusal) {
    FailExplained(ERROR_BADDB,
                  "registry mount table " + file + ", line " + std::to_string(line_number) + ": " + refusal.why);
  }
  return table;
}

namespace {

// Why the table as last read is refused: raised again by every call until
// the file changes, without reading it again.
struct TableRefusal {
  LONG code;
  std::string text;
};

struct Cache {
  std::mutex mutex;
  TableIdentity identity;
  std::int64_t read_at = 0;            // when the file was last read (CLOCK_REALTIME, ns); 0: never
  std::optional<std::string> content;  // what was read then; none when it could not be read
  std::shared_ptr<const MountTable> table = std::make_shared<MountTable>();
  std::optional<TableRefusal> refusal;
  // The hives of mounts, by root, path and connection.
  std::map<std::string, std::shared_ptr<Hive>> hives;
};

// Never destroyed: handles into mounted hives may outlive static destruction.
Cache* g_cache = new Cache();

// A child process must not use its parent's server connections (they share
// one socket): it starts with no mounted hives, abandoning the parent's
// without closing them.
void LockForFork() { g_cache->mutex.lock(); }
void UnlockInParent() { g_cache->mutex.unlock(); }
std::vector<std::map<std::string, std::shared_ptr<Hive>>>* g_abandoned =
    new std::vector<std::map<std::string, std::shared_ptr<Hive>>>();
void ForgetInChild() {
  g_abandoned->push_back(std::move(g_cache->hives));
  g_cache->hives.clear();
  g_cache->mutex.unlock();
}
const int g_fork_handlers = pthread_atfork(LockForFork, UnlockInParent, ForgetInChild);

// Brings `cache` up to the file `now` describes: read again when it may have
// changed, parsed again when what it holds did.
// REQUIRES: cache.mutex held.
void Refresh(Cache& cache, TableIdentity now) {
  const bool same_file = cache.read_at != 0 && cache.identity == now;
  if (same_file && !RecentlyChanged(now, cache.read_at)) return;
  cache.read_at = Now();
  cache.identity = std::move(now);
  std::optional<std::string> previous = std::exchange(cache.content, std::nullopt);
  try {
    cache.content = ReadContent(cache.identity);
    if (same_file && previous == cache.content) return;
    cache.table = std::make_shared<const MountTable>(ParseMountTable(*cache.content, cache.identity.file));
    cache.refusal.reset();
    // Hives of mounts no handle uses any more go with the old table.
    std::erase_if(cache.hives, [](const auto& entry) { return entry.second.use_count() == 1; });
  } catch (const RegError& e) {
    cache.refusal = TableRefusal{e.code, LastFailureText()};
  }
}

std::string HiveKey(const Mount& mount) {
  std::string key(1, mount.root == Root::LocalMachine ? 'M' : 'U');
  key += text::WideToUtf8(mount.folded_path);
  key += '\0';
  key += mount.connection;
  return key;
}

}  // namespace

const Mount* MountTable::Covering(Root root, std::u16string_view folded_path) const {
  for (auto& mount : mounts) {
    if (mount.root != root || !folded_path.starts_with(mount.folded_path)) continue;
    if (folded_path.size() == mount.folded_path.size() || folded_path[mount.folded_path.size()] == u'\\') {
      return &mount;
    }
  }
  return nullptr;
}

std::shared_ptr<const MountTable> CurrentMounts() {
  TableIdentity now = Identify(TableFile());
  std::lock_guard lock(g_cache->mutex);
  Refresh(*g_cache, std::move(now));
  if (g_cache->refusal) FailExplained(g_cache->refusal->code, g_cache->refusal->text);
  return g_cache->table;
}

std::shared_ptr<Hive> MountedHiveFor(const Mount& mount) {
  std::string key = HiveKey(mount);
  std::lock_guard lock(g_cache->mutex);
  auto& hive = g_cache->hives[key];
  if (!hive) hive = MakeMountedHive(mount);
  return hive;
}

}  // namespace zarvo::registry
