#include "file_hive.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "base/win_error.h"
#include "batch_state.h"
#include "key_names.h"
#include "reg_error.h"
#include "registry/registry.h"

namespace zarvo::registry {

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

std::int64_t NowAsFileTime() {
  auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(since_unix).count() / 100;
}

}  // namespace

FileHive::FileHive(std::filesystem::path file, std::unique_ptr<Database> db, bool writable)
    : file_(std::move(file)), db_(std::move(db)), writable_(writable) {}

FileHive::~FileHive() { db_.reset(); }

void FileHive::InitializeSchema(Database& db) {
  // The stamp counter lives in the root key's row: one row to bump per write.
  db.Execute(
      "CREATE TABLE IF NOT EXISTS keys("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " parent INTEGER NOT NULL,"
      " name BLOB NOT NULL,"
      " folded BLOB NOT NULL,"
      " written INTEGER NOT NULL DEFAULT 0,"
      " name_stamp INTEGER NOT NULL DEFAULT 0,"
      " value_stamp INTEGER NOT NULL DEFAULT 0);"
      "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, folded);"
      "CREATE TABLE IF NOT EXISTS vals("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " key INTEGER NOT NULL,"
      " name BLOB NOT NULL,"
      " folded BLOB NOT NULL,"
      " type INTEGER NOT NULL,"
      " data BLOB NOT NULL);"
      "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_key ON vals(key, folded);"
      "CREATE TABLE IF NOT EXISTS counter(seq INTEGER NOT NULL);"
      "INSERT INTO counter(seq) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM counter);"
      "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, 0, x'', x'');"
      "PRAGMA application_id = 1515341127;");
  static_assert(kApplicationId == 1515341127);
  UpgradeSchema(db);
}

void FileHive::UpgradeSchema(Database& db) {
  // Listing in creation order continues from an id: without these, each step
  // would sort all of a key's entries.
  db.Execute(
      "CREATE INDEX IF NOT EXISTS keys_in_order ON keys(parent, id);"
      "CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key, id);");
}

void FileHive::RequireWritable() const {
  if (!writable_) Fail(ERROR_ACCESS_DENIED);
}

WriteTransaction FileHive::BeginWriteLocked() {
  if (OpenBatch* batch = CurrentBatch()) batch->Join(shared_from_this());
  return WriteTransaction(*db_);
}

class FileHive::FileBatchHold final : public Hive::BatchHold {
 public:
  explicit FileBatchHold(std::shared_ptr<FileHive> hive)
      : hive_(std::move(hive)), lock_(hive_->mutex_), tx_(*hive_->db_) {}
  void Commit() override {
    tx_.Commit();
    hive_->Committed();
  }
  const Hive& hive() const override { return *hive_; }

 private:
  std::shared_ptr<FileHive> hive_;
  std::unique_lock<std::recursive_mutex> lock_;
  WriteTransaction tx_;
};

std::unique_ptr<Hive::BatchHold> FileHive::HoldForBatch() {
  return std::make_unique<FileBatchHold>(std::static_pointer_cast<FileHive>(shared_from_this()));
}

namespace {

class InotifyListener final : public CommitListener {
 public:
  explicit InotifyListener(const std::filesystem::path& file) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0) Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (::inotify_add_watch(fd_, file.c_str(), IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF) < 0) {
      ::close(fd_);
      Fail(ERROR_ACCESS_DENIED);
    }
  }
  ~InotifyListener() override { ::close(fd_); }
  InotifyListener(const InotifyListener&) = delete;
  InotifyListener& operator=(const InotifyListener&) = delete;

  int fd() const override { return fd_; }
  void Drain() override {
    char events[4096];
    while (::read(fd_, events, sizeof events) > 0) {
    }
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<CommitListener> FileHive::ListenForCommits() { return std::make_unique<InotifyListener>(file_); }

bool FileHive::ExistsLocked(KeyId id) {
  StatementUse q(db_->Cached("SELECT 1 FROM keys WHERE id = ?1"));
  q->Bind(1, id);
  return q->Step();
}

void FileHive::RequireKey(KeyId id) {
  if (!ExistsLocked(id)) Fail(ERROR_KEY_DELETED);
}

bool FileHive::Exists(KeyId id) {
  std::lock_guard lock(mutex_);
  return ExistsLocked(id);
}

std::optional<KeyId> FileHive::FindChildLocked(KeyId parent, std::u16string_view folded) {
  StatementUse q(db_->Cached("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2"));
  q->Bind(1, parent);
  q->Bind(2, AsBytes(folded));
  if (!q->Step()) return std::nullopt;
  return q->Int(0);
}

std::optional<KeyId> FileHive::Find(KeyId start, const std::vector<std::u16string_view>& parts) {
  std::lock_guard lock(mutex_);
  return FindLocked(start, parts);
}

std::optional<KeyId> FileHive::FindLocked(KeyId start, const std::vector<std::u16string_view>& parts) {
  std::optional<ReadTransaction> snapshot;
  if (parts.size() > 1) snapshot.emplace(*db_);
  KeyId id = start;
  for (auto part : parts) {
    auto child = FindChildLocked(id, Fold(part));
    if (!child) {
      // A found child proves its parent exists; a missing one needs the check.
      if (id == start) RequireKey(start);
      return std::nullopt;
    }
    id = *child;
  }
  if (parts.empty()) RequireKey(start);
  return id;
}

std::size_t FileHive::DepthLocked(KeyId id) {
  // The walk up stops past the limit: a deeper chain (from before the limit)
  // or a damaged one that loops answers "too deep", never hangs.
  StatementUse q(db_->Cached(
      "WITH RECURSIVE up(id, depth) AS (SELECT ?1, 0 UNION ALL"
      " SELECT k.parent, up.depth + 1 FROM keys k JOIN up ON k.id = up.id WHERE k.id <> 1 AND up.depth <= ?2)"
      " SELECT max(depth) FROM up"));
  q->Bind(1, id);
  q->Bind(2, static_cast<std::int64_t>(kMaxKeyDepth));
  if (!q->Step()) Fail(ERROR_REGISTRY_CORRUPT);
  return static_cast<std::size_t>(q->Int(0));
}

std::int64_t FileHive::NextStampLocked() {
  StatementUse q(db_->Cached("UPDATE counter SET seq = seq + 1 RETURNING seq"));
  if (!q->Step()) Fail(ERROR_REGISTRY_CORRUPT);
  return q->Int(0);
}

void FileHive::TouchLocked(KeyId key, bool names, bool values) {
  std::int64_t stamp = NextStampLocked();
  StatementUse q(db_->Cached(
      "UPDATE keys SET written = ?2,"
      " name_stamp = CASE WHEN ?3 THEN ?5 ELSE name_stamp END,"
      " value_stamp = CASE WHEN ?4 THEN ?5 ELSE value_stamp END WHERE id = ?1"));
  q->Bind(1, key);
  q->Bind(2, NowAsFileTime());
  q->Bind(3, names ? 1 : 0);
  q->Bind(4, values ? 1 : 0);
  q->Bind(5, stamp);
  q->Run();
}

KeyId FileHive::Create(KeyId start, const std::vector<std::u16string_view>& parts, bool* created) {
  std::lock_guard lock(mutex_);
  *created = false;
  if (!writable_) {
    // Opening what exists needs no write, as with RegOpenKeyEx.
    if (auto id = FindLocked(start, parts)) return *id;
    Fail(ERROR_ACCESS_DENIED);
  }
  WriteTransaction tx = BeginWriteLocked();
  RequireKey(start);
  KeyId id = start;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::u16string_view part = parts[i];
    std::u16string folded = Fold(part);
    if (auto child = FindChildLocked(id, folded)) {
      id = *child;
      *created = false;
      continue;
    }
    // The first key to make: the whole rest of the path must fit.
    if (!*created && DepthLocked(id) + (parts.size() - i) > kMaxKeyDepth) Fail(ERROR_INVALID_PARAMETER);
    StatementUse q(db_->Cached("INSERT INTO keys(parent, name, folded, written) VALUES(?1, ?2, ?3, ?4) RETURNING id"));
    q->Bind(1, id);
    q->Bind(2, AsBytes(part));
    q->Bind(3, AsBytes(folded));
    q->Bind(4, NowAsFileTime());
    if (!q->Step()) Fail(ERROR_REGISTRY_IO_FAILED);
    KeyId child = q->Int(0);
    TouchLocked(id, true, false);
    id = child;
    *created = true;
  }
  tx.Commit();
  Committed();
  return id;
}

void FileHive::Committed() {
  ++local_writes_;
  // Change watchers sleep in inotify on the hive file; touching it after the
  // commit wakes them only once the change is visible to readers.
  ::utimensat(AT_FDCWD, file_.c_str(), nullptr, 0);
}

bool FileHive::QueryValue(KeyId key, std::u16string_view folded_name, ValueData* out) {
  std::lock_guard lock(mutex_);
  {
    StatementUse q(db_->Cached("SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2"));
    q->Bind(1, key);
    q->Bind(2, AsBytes(folded_name));
    if (q->Step()) {
      out->type = static_cast<DWORD>(q->Int(0));
      auto blob = q->Blob(1);
      out->bytes.assign(blob.begin(), blob.end());
      return true;
    }
  }
  RequireKey(key);
  return false;
}

void FileHive::SetValue(KeyId key, std::u16string_view name, DWORD type, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  RequireWritable();
  WriteTransaction tx = BeginWriteLocked();
  RequireKey(key);
  std::u16string folded = Fold(name);
  // An upsert keeps the row (and so the value's place in the order) and the
  // name's original case.
  StatementUse q(db_->Cached(
      "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
      " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data"));
  q->Bind(1, key);
  q->Bind(2, AsBytes(name));
  q->Bind(3, AsBytes(folded));
  q->Bind(4, static_cast<std::int64_t>(type));
  q->Bind(5, data);
  q->Run();
  TouchLocked(key, false, true);
  tx.Commit();
  Committed();
}

bool FileHive::DeleteValue(KeyId key, std::u16string_view folded_name) {
  std::lock_guard lock(mutex_);
  RequireWritable();
  WriteTransaction tx = BeginWriteLocked();
  RequireKey(key);
  StatementUse q(db_->Cached("DELETE FROM vals WHERE key = ?1 AND folded = ?2"));
  q->Bind(1, key);
  q->Bind(2, AsBytes(folded_name));
  q->Run();
  if (sqlite3_changes(db_->get()) == 0) return false;
  TouchLocked(key, false, true);
  tx.Commit();
  Committed();
  return true;
}

bool FileHive::HasChildren(KeyId key) {
  std::lock_guard lock(mutex_);
  StatementUse q(db_->Cached("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
  q->Bind(1, key);
  return q->Step();
}

void FileHive::DeleteKey(KeyId key) {
  std::lock_guard lock(mutex_);
  if (key == kRootKeyId) Fail(ERROR_ACCESS_DENIED);
  RequireWritable();
  WriteTransaction tx = BeginWriteLocked();
  RequireKey(key);
  {
    StatementUse q(db_->Cached("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
    q->Bind(1, key);
    if (q->Step()) Fail(ERROR_ACCESS_DENIED);
  }
  DeleteSubtreeLocked(key, true);
  tx.Commit();
  Committed();
}

void FileHive::DeleteTree(KeyId key, bool self) {
  std::lock_guard lock(mutex_);
  if (self && key == kRootKeyId) Fail(ERROR_ACCESS_DENIED);
  RequireWritable();
  WriteTransaction tx = BeginWriteLocked();
  RequireKey(key);
  DeleteSubtreeLocked(key, self);
  tx.Commit();
  Committed();
}

void FileHive::DeleteSubtreeLocked(KeyId key, bool self) {
  KeyId parent = 0;
  if (self) {
    StatementUse q(db_->Cached("SELECT parent FROM keys WHERE id = ?1"));
    q->Bind(1, key);
    if (q->Step()) parent = q->Int(0);
  }
  // The key's own values go in both cases; the key itself only when `self`.
  {
    StatementUse q(db_->Cached(
        "DELETE FROM vals WHERE key IN (WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
        " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) SELECT id FROM sub)"));
    q->Bind(1, key);
    q->Run();
  }
  {
    StatementUse q(db_->Cached(
        "DELETE FROM keys WHERE id IN (WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
        " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) SELECT id FROM sub) AND (?2 OR id <> ?1)"));
    q->Bind(1, key);
    q->Bind(2, self ? 1 : 0);
    q->Run();
  }
  if (self) {
    TouchLocked(parent, true, false);
  } else {
    TouchLocked(key, true, true);
  }
}

std::uint64_t FileHive::VersionLocked() {
  // data_version moves when another connection commits; our own commits are
  // counted here.
  StatementUse q(db_->Cached("PRAGMA data_version"));
  std::uint64_t other = q->Step() ? static_cast<std::uint64_t>(q->Int(0)) : 0;
  return (other << 32) ^ local_writes_;
}

void FileHive::FoldJournal() noexcept {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock || !writable_) return;
  sqlite3_wal_checkpoint_v2(db_->get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

std::uint64_t FileHive::Version() {
  std::lock_guard lock(mutex_);
  return VersionLocked();
}

void FileHive::AppendCommitToken(std::string& token) {
  std::lock_guard lock(mutex_);
  const auto append = [&token](const void* bytes, std::size_t size) {
    token.append(static_cast<const char*>(bytes), size);
  };
  append(&local_writes_, sizeof local_writes_);
  if (wal_index_) {
    if (const auto header = wal_index_->Read()) {
      token += 'H';
      append(header->data(), header->size());
      return;
    }
  }
  const std::uint64_t version = VersionLocked();
  token += 'V';
  append(&version, sizeof version);
  // The connection has read now, which keeps the index file in place.
  if (writable_ && !wal_index_) wal_index_ = std::make_unique<WalIndexHeader>(file_);
}

// The three ways to (re)fill a cursor's batch, and how to read one row.
// ?1 the key, ?2 the id to continue from (or the offset), ?3 the batch size.
struct FileHive::EnumQueries {
  const char* after;   // entries with id > ?2
  const char* from;    // entries with id >= ?2
  const char* offset;  // entries from the ?2-th on
  void (*read)(Statement& q, EnumEntry& entry);
};

namespace {

// A batch holds this many entries, and stops early once it holds this many
// bytes of value data: big values are not read ahead in bulk.
constexpr std::int64_t kBatchEntries = 256;
constexpr std::size_t kBatchDataBytes = 256 * 1024;

// Into the entry's own storage: a cursor's entries are reused batch after
// batch, so a walk does not allocate per entry.
void AssignName(std::u16string& name, std::span<const std::uint8_t> bytes) {
  name.resize(bytes.size() / sizeof(char16_t));
  if (!name.empty()) std::memcpy(name.data(), bytes.data(), name.size() * sizeof(char16_t));
}

void ReadKeyRow(Statement& q, EnumEntry& entry) {
  AssignName(entry.name, q.Blob(1));
  entry.written = q.Int(2);
}

void ReadValueRow(Statement& q, EnumEntry& entry) {
  AssignName(entry.name, q.Blob(1));
  entry.data.type = static_cast<DWORD>(q.Int(2));
  auto blob = q.Blob(3);
  entry.data.bytes.assign(blob.begin(), blob.end());
}

}  // namespace

void FileHive::RefillLocked(const EnumQueries& queries, KeyId key, DWORD index, EnumCursor& cursor) {
  // The header is read before the snapshot begins: a commit in between makes
  // it differ later, which only costs a refill.
  std::optional<WalIndexHeader::Bytes> header = wal_index_ ? wal_index_->Read() : std::nullopt;
  // The batch and the version it is checked against come from one snapshot.
  ReadTransaction snapshot(*db_);
  std::uint64_t version = VersionLocked();
  // Over an unchanged hive the entry after the last one served is found by
  // its id; after a change, index i is the i-th entry of the key as it is now.
  bool unchanged = cursor.valid && cursor.version == version;
  bool continues =
      unchanged && cursor.served_id >= 0 && (index == cursor.served_index + 1 || index == cursor.served_index);
  cursor.valid = false;
  cursor.version = version;
  const char* sql = !continues ? queries.offset : index == cursor.served_index ? queries.from : queries.after;
  StatementUse q(db_->Cached(sql));
  q->Bind(1, key);
  q->Bind(2, continues ? cursor.served_id : static_cast<std::int64_t>(index));
  q->Bind(3, kBatchEntries);
  cursor.first_index = index;
  cursor.batch_reaches_end = true;
  std::size_t count = 0;
  std::size_t data_bytes = 0;
  while (q->Step()) {
    if (data_bytes >= kBatchDataBytes) {
      cursor.batch_reaches_end = false;
      break;
    }
    if (count == cursor.batch.size()) cursor.batch.emplace_back();
    EnumEntry& entry = cursor.batch[count++];
    entry.id = q->Int(0);
    queries.read(*q, entry);
    data_bytes += entry.data.bytes.size();
  }
  cursor.batch.resize(count);
  if (count == static_cast<std::size_t>(kBatchEntries)) cursor.batch_reaches_end = false;
  if (cursor.batch.empty()) RequireKey(key);
  cursor.valid = true;
  cursor.header = header;
  cursor.local_writes = local_writes_;
  if (writable_ && !wal_index_) wal_index_ = std::make_unique<WalIndexHeader>(file_);
}

bool FileHive::UnchangedSinceLocked(EnumCursor& cursor) {
  std::optional<WalIndexHeader::Bytes> now = wal_index_ ? wal_index_->Read() : std::nullopt;
  if (now && cursor.header == now && cursor.local_writes == local_writes_) return true;
  if (cursor.version != VersionLocked()) return false;
  // Unchanged all the same (the index was rewritten without a commit, or not
  // readable before): what it says now serves the next calls.
  cursor.header = now;
  cursor.local_writes = local_writes_;
  return true;
}

const EnumEntry* FileHive::EnumLocked(const EnumQueries& queries, KeyId key, DWORD index, EnumCursor& cursor) {
  if (cursor.hive != this || cursor.key != key) {
    cursor = EnumCursor();
    cursor.hive = this;
    cursor.key = key;
  }
  // The check sees every commit made so far by any process, so a batch that
  // passes it is what a query would answer now.
  bool current = cursor.valid && index >= cursor.first_index && UnchangedSinceLocked(cursor);
  std::size_t offset = index - cursor.first_index;
  if (current && offset == cursor.batch.size() && cursor.batch_reaches_end) return nullptr;
  if (!current || offset >= cursor.batch.size()) {
    RefillLocked(queries, key, index, cursor);
    offset = 0;
    if (cursor.batch.empty()) return nullptr;
  }
  const EnumEntry& entry = cursor.batch[offset];
  cursor.served_index = index;
  cursor.served_id = entry.id;
  return &entry;
}

const EnumEntry* FileHive::EnumKey(KeyId key, DWORD index, EnumCursor& cursor) {
  static const EnumQueries queries{
      "SELECT id, name, written FROM keys WHERE parent = ?1 AND id > ?2 ORDER BY id LIMIT ?3",
      "SELECT id, name, written FROM keys WHERE parent = ?1 AND id >= ?2 ORDER BY id LIMIT ?3",
      "SELECT id, name, written FROM keys WHERE parent = ?1 ORDER BY id LIMIT ?3 OFFSET ?2", ReadKeyRow};
  std::lock_guard lock(mutex_);
  return EnumLocked(queries, key, index, cursor);
}

const EnumEntry* FileHive::EnumValue(KeyId key, DWORD index, EnumCursor& cursor) {
  static const EnumQueries queries{
      "SELECT id, name, type, data FROM vals WHERE key = ?1 AND id > ?2 ORDER BY id LIMIT ?3",
      "SELECT id, name, type, data FROM vals WHERE key = ?1 AND id >= ?2 ORDER BY id LIMIT ?3",
      "SELECT id, name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT ?3 OFFSET ?2", ReadValueRow};
  std::lock_guard lock(mutex_);
  return EnumLocked(queries, key, index, cursor);
}

std::vector<std::u16string> FileHive::SubkeyNames(KeyId key) {
  return Names("SELECT name FROM keys WHERE parent = ?1 ORDER BY id", key);
}

std::vector<std::u16string> FileHive::ValueNames(KeyId key) {
  return Names("SELECT name FROM vals WHERE key = ?1 ORDER BY id", key);
}

std::vector<std::u16string> FileHive::Names(const char* query, KeyId key) {
  std::lock_guard lock(mutex_);
  RequireKey(key);
  std::vector<std::u16string> names;
  StatementUse q(db_->Cached(query));
  q->Bind(1, key);
  while (q->Step()) names.push_back(FromBytes(q->Blob(0)));
  return names;
}

KeyInfo FileHive::Info(KeyId key) {
  std::lock_guard lock(mutex_);
  ReadTransaction snapshot(*db_);
  KeyInfo info;
  {
    StatementUse q(db_->Cached("SELECT written FROM keys WHERE id = ?1"));
    q->Bind(1, key);
    if (!q->Step()) Fail(ERROR_KEY_DELETED);
    info.written = q->Int(0);
  }
  {
    StatementUse q(db_->Cached("SELECT count(*), ifnull(max(length(name)), 0) FROM keys WHERE parent = ?1"));
    q->Bind(1, key);
    q->Step();
    info.subkeys = static_cast<DWORD>(q->Int(0));
    info.max_subkey_chars = static_cast<DWORD>(q->Int(1) / 2);
  }
  {
    StatementUse q(db_->Cached(
        "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0) FROM vals WHERE key = ?1"));
    q->Bind(1, key);
    q->Step();
    info.values = static_cast<DWORD>(q->Int(0));
    info.max_value_name_chars = static_cast<DWORD>(q->Int(1) / 2);
    info.max_value_bytes = static_cast<DWORD>(q->Int(2));
  }
  return info;
}

ChangeStamp FileHive::Stamp(KeyId key, bool subtree) {
  std::lock_guard lock(mutex_);
  ChangeStamp stamp;
  StatementUse q(db_->Cached(
      subtree ? "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
                " SELECT count(*), ifnull(max(name_stamp), 0), ifnull(max(value_stamp), 0)"
                " FROM keys WHERE id IN (SELECT id FROM sub)"
              : "SELECT count(*), name_stamp, value_stamp FROM keys WHERE id = ?1"));
  q->Bind(1, key);
  if (q->Step() && q->Int(0) > 0) {
    stamp.exists = true;
    stamp.names = q->Int(1);
    stamp.values = q->Int(2);
  }
  return stamp;
}

}  // namespace zarvo::registry
