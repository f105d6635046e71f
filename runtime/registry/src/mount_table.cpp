#include "mount_table.h"

#include <libpq-fe.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "base/win_error.h"
#include "key_names.h"
#include "mounted_hive.h"
#include "reg_error.h"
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
  std::string_view root = text.substr(0, slash);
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
  if (folded.size() >= 2 && folded[0] == u"software" && folded[1] == u"classes") {
    Refuse("a mount cannot hold classes (Software\\Classes)");
  }
  for (auto& part : folded) {
    if (!mount.folded_path.empty()) mount.folded_path += u'\\';
    mount.folded_path += part;
  }
  mount.depth = folded.size();
  mount.display += '\\';
  mount.display += text::WideToUtf8(wide.substr(0, wide.size() - (wide.back() == u'\\' ? 1 : 0)));
}

void ParseConnection(std::string_view text, Mount& mount) {
  if (text.empty()) Refuse("the mount names no connection");
  mount.connection = std::string(text);
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(mount.connection.c_str(), &error);
  if (!options) {
    PQfreemem(error);
    Refuse("the connection is not a libpq connection string or URI");
  }
  bool has_password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val && *o->val) has_password = true;
  }
  PQconninfoFree(options);
  if (has_password) Refuse("the connection holds a password; put it in the password file or a service file");
}

bool Nested(const Mount& a, const Mount& b) {
  if (a.root != b.root) return false;
  const Mount& shorter = a.depth <= b.depth ? a : b;
  const Mount& longer = a.depth <= b.depth ? b : a;
  return longer.folded_path.starts_with(shorter.folded_path) &&
         (longer.folded_path.size() == shorter.folded_path.size() ||
          longer.folded_path[shorter.folded_path.size()] == u'\\');
}

// Parses the table; a Refusal raised for a line is given that line's number.
MountTable ParseTable(std::istream& in, std::size_t& line_number) {
  MountTable table;
  std::string line;
  line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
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
  return table;
}

struct TableIdentity {
  std::string file;
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const TableIdentity& o) const {
    return file == o.file && present == o.present && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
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
  return id;
}

std::shared_ptr<const MountTable> ReadTable(const TableIdentity& id) {
  if (!id.present) return std::make_shared<MountTable>();
  std::ifstream in(id.file);
  if (!in) FailExplained(ERROR_ACCESS_DENIED, "registry mount table " + id.file + ": cannot be read");
  std::size_t line_number = 0;
  MountTable table;
  try {
    table = ParseTable(in, line_number);
  } catch (const Refusal& refusal) {
    FailExplained(ERROR_BADDB,
                  "registry mount table " + id.file + ", line " + std::to_string(line_number) + ": " + refusal.why);
  }
  return std::make_shared<MountTable>(std::move(table));
}

struct Cache {
  std::mutex mutex;
  TableIdentity identity;
  std::shared_ptr<const MountTable> table;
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
  if (!g_cache->table || !(g_cache->identity == now)) {
    g_cache->table = ReadTable(now);
    g_cache->identity = std::move(now);
    // Hives of mounts no handle uses any more go with the old table.
    std::erase_if(g_cache->hives, [](const auto& entry) { return entry.second.use_count() == 1; });
  }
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
