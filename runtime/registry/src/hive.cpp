/*
 * Stores a registry hive in SQLite tables: one row per key in `keys`, linked to its parent by id,
 * and one row per value in `vals`, linked to its key by id, each row keeping both the original and
 * the folded name. Reads look rows up by (parent or key, folded name) and enumerate them by id.
 * Every write runs inside a WriteTransaction, then calls TouchLocked to bump the affected key's
 * time and stamps, commits, and calls Committed. Version combines SQLite's data_version with a
 * local write count, so enumeration cursors can tell when their last position is stale.
 */
#include "hive.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "base/win_error.h"
#include "key_names.h"
#include "reg_error.h"
#include "registry/registry.h"

namespace zarvo::registry {

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Converts the Unix clock to 100 ns FILETIME units, e.g. exactly one second after the Unix epoch
// gives kUnixEpochAsFileTime + 10,000,000.
std::int64_t NowAsFileTime() {
  auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(since_unix).count() / 100;
}

}  // namespace

Hive::Hive(std::filesystem::path file, std::unique_ptr<Database> db, bool writable)
    : file_(std::move(file)), db_(std::move(db)), writable_(writable) {}

// Every statement is conditional, so running this on an existing schema changes nothing. The
// single-row counter table supplies the stamps, and the root key gets fixed id 1 with parent 0 and
// an empty name.
void Hive::InitializeSchema(Database& db) {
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
}

void Hive::RequireWritable() const {
  if (!writable_) Fail(ERROR_ACCESS_DENIED);
}

bool Hive::ExistsLocked(KeyId id) {
  StatementUse q(db_->Cached("SELECT 1 FROM keys WHERE id = ?1"));
  q->Bind(1, id);
  return q->Step();
}

void Hive::RequireKey(KeyId id) {
  if (!ExistsLocked(id)) Fail(ERROR_KEY_DELETED);
}

bool Hive::Exists(KeyId id) {
  std::lock_guard lock(mutex_);
  return ExistsLocked(id);
}

std::optional<KeyId> Hive::FindChildLocked(KeyId parent, std::u16string_view folded) {
  StatementUse q(db_->Cached("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2"));
  q->Bind(1, parent);
  q->Bind(2, AsBytes(folded));
  if (!q->Step()) return std::nullopt;
  return q->Int(0);
}

std::optional<KeyId> Hive::Find(KeyId start, const std::vector<std::u16string_view>& parts) {
  std::lock_guard lock(mutex_);
  return FindLocked(start, parts);
}

// With more than one part, the read snapshot makes every level's lookup see the same committed
// state. An empty `parts` returns `start` itself once it is proven to exist.
std::optional<KeyId> Hive::FindLocked(KeyId start, const std::vector<std::u16string_view>& parts) {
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

// Hands out a strictly rising stamp from the counter row. A missing row yields no RETURNING row
// and is reported as corruption.
std::int64_t Hive::NextStampLocked() {
  StatementUse q(db_->Cached("UPDATE counter SET seq = seq + 1 RETURNING seq"));
  if (!q->Step()) Fail(ERROR_REGISTRY_CORRUPT);
  return q->Int(0);
}

// `written` is always set to the current time, but only the flagged stamps take the new stamp.
// When both flags are set, both get the same value.
void Hive::TouchLocked(KeyId key, bool names, bool values) {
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

// `*created` ends true only when the last part was inserted, because once a level is created
// nothing below it can already exist. Each insert bumps the parent's name stamp. Empty `parts`
// returns `start` with `*created` false.
KeyId Hive::Create(KeyId start, const std::vector<std::u16string_view>& parts, bool* created) {
  std::lock_guard lock(mutex_);
  *created = false;
  if (!writable_) {
    // Opening what exists needs no write, as with RegOpenKeyEx.
    if (auto id = FindLocked(start, parts)) return *id;
    Fail(ERROR_ACCESS_DENIED);
  }
  WriteTransaction tx(*db_);
  // Checked inside the transaction, so a start key deleted by another connection fails instead of
  // gaining orphan children.
  RequireKey(start);
  KeyId id = start;
  for (auto part : parts) {
    std::u16string folded = Fold(part);
    if (auto child = FindChildLocked(id, folded)) {
      id = *child;
      *created = false;
      continue;
    }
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

void Hive::Committed() {
  ++local_writes_;
  // Change watchers sleep in inotify on the hive file; touching it after the
  // commit wakes them only once the change is visible to readers.
  ::utimensat(AT_FDCWD, file_.c_str(), nullptr, 0);
}

// A hit proves the key exists, so RequireKey runs only on a miss, where it separates a deleted key
// (error) from an absent value (false).
bool Hive::QueryValue(KeyId key, std::u16string_view folded_name, ValueData* out) {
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

// RequireKey runs inside the transaction, so a value is never written under a key deleted
// concurrently.
void Hive::SetValue(KeyId key, std::u16string_view name, DWORD type, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  RequireWritable();
  WriteTransaction tx(*db_);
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

bool Hive::DeleteValue(KeyId key, std::u16string_view folded_name) {
  std::lock_guard lock(mutex_);
  RequireWritable();
  WriteTransaction tx(*db_);
  RequireKey(key);
  StatementUse q(db_->Cached("DELETE FROM vals WHERE key = ?1 AND folded = ?2"));
  q->Bind(1, key);
  q->Bind(2, AsBytes(folded_name));
  q->Run();
  // When no row matched, the function returns false without touching the key's stamps or calling
  // Commit and Committed.
  if (sqlite3_changes(db_->get()) == 0) return false;
  TouchLocked(key, false, true);
  tx.Commit();
  Committed();
  return true;
}

// Makes no existence check, so a deleted key reads as having no children.
bool Hive::HasChildren(KeyId key) {
  std::lock_guard lock(mutex_);
  StatementUse q(db_->Cached("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"));
  q->Bind(1, key);
  return q->Step();
}

void Hive::DeleteKey(KeyId key) {
  std::lock_guard lock(mutex_);
  // The root can never be deleted. A key with subkeys is refused too, so DeleteSubtreeLocked below
  // removes just this key and its values.
  if (key == kRootKeyId) Fail(ERROR_ACCESS_DENIED);
  RequireWritable();
  WriteTransaction tx(*db_);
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

void Hive::DeleteTree(KeyId key, bool self) {
  std::lock_guard lock(mutex_);
  // With `self` false the root is allowed: everything under it is removed, and its own values go
  // too.
  if (self && key == kRootKeyId) Fail(ERROR_ACCESS_DENIED);
  RequireWritable();
  WriteTransaction tx(*db_);
  RequireKey(key);
  DeleteSubtreeLocked(key, self);
  tx.Commit();
  Committed();
}

void Hive::DeleteSubtreeLocked(KeyId key, bool self) {
  KeyId parent = 0;
  if (self) {
    // The parent is read before the delete, because afterwards the row is gone and the parent's
    // stamp could not be bumped.
    StatementUse q(db_->Cached("SELECT parent FROM keys WHERE id = ?1"));
    q->Bind(1, key);
    if (q->Step()) parent = q->Int(0);
  }
  // The key's own values go in both cases; the key itself only when `self`.
  {
    // Values go first: the recursive walk reads `keys`, so deleting keys first would hide the
    // descendants whose values must go.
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
  // Deleting the key itself changes the parent's subkey list. Clearing it changes the key's own
  // subkeys and values.
  if (self) {
    TouchLocked(parent, true, false);
  } else {
    TouchLocked(key, true, true);
  }
}

std::uint64_t Hive::VersionLocked() {
  // data_version moves when another connection commits; our own commits are
  // counted here.
  StatementUse q(db_->Cached("PRAGMA data_version"));
  std::uint64_t other = q->Step() ? static_cast<std::uint64_t>(q->Int(0)) : 0;
  // Example: data_version 3 with 5 local writes gives 0x300000005. Any commit by this connection
  // or another changes the result.
  return (other << 32) ^ local_writes_;
}

template <typename Read>
bool Hive::EnumLocked(const char* follow_sql, const char* offset_sql, KeyId key, DWORD index, EnumCursor& cursor,
                      Read&& read) {
  std::uint64_t version = VersionLocked();
  // Walking forward over an unchanged hive continues after the last row;
  // anything else counts rows from the start.
  bool follow = index > 0 && cursor.version == version && cursor.index + 1 == index && cursor.last_id >= 0;
  StatementUse q(db_->Cached(follow ? follow_sql : offset_sql));
  q->Bind(1, key);
  q->Bind(2, follow ? cursor.last_id : static_cast<std::int64_t>(index));
  // A miss leaves the cursor as it was. RequireKey turns a deleted key into an error, so false
  // means only that the list has ended.
  if (!q->Step()) {
    RequireKey(key);
    return false;
  }
  // The cursor records this row's id, which lets the next sequential call continue from it.
  cursor = {version, index, q->Int(0)};
  read(*q);
  return true;
}

std::uint64_t Hive::Version() {
  std::lock_guard lock(mutex_);
  return VersionLocked();
}

bool Hive::EnumKey(KeyId key, DWORD index, EnumCursor& cursor, std::u16string* name, std::int64_t* written) {
  std::lock_guard lock(mutex_);
  return EnumLocked("SELECT id, name, written FROM keys WHERE parent = ?1 AND id > ?2 ORDER BY id LIMIT 1",
                    "SELECT id, name, written FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2", key, index,
                    cursor, [&](Statement& q) {
                      *name = FromBytes(q.Blob(1));
                      if (written) *written = q.Int(2);
                    });
}

bool Hive::EnumValue(KeyId key, DWORD index, EnumCursor& cursor, std::u16string* name, ValueData* data) {
  std::lock_guard lock(mutex_);
  return EnumLocked("SELECT id, name, type, data FROM vals WHERE key = ?1 AND id > ?2 ORDER BY id LIMIT 1",
                    "SELECT id, name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2", key, index,
                    cursor, [&](Statement& q) {
                      *name = FromBytes(q.Blob(1));
                      data->type = static_cast<DWORD>(q.Int(2));
                      auto blob = q.Blob(3);
                      data->bytes.assign(blob.begin(), blob.end());
                    });
}

// The existence check comes first, so a deleted key fails rather than returning an empty list.
// Names come back in creation order.
std::vector<std::u16string> Hive::SubkeyNames(KeyId key) {
  std::lock_guard lock(mutex_);
  RequireKey(key);
  std::vector<std::u16string> names;
  StatementUse q(db_->Cached("SELECT name FROM keys WHERE parent = ?1 ORDER BY id"));
  q->Bind(1, key);
  while (q->Step()) names.push_back(FromBytes(q->Blob(0)));
  return names;
}

std::vector<std::u16string> Hive::ValueNames(KeyId key) {
  std::lock_guard lock(mutex_);
  RequireKey(key);
  std::vector<std::u16string> names;
  StatementUse q(db_->Cached("SELECT name FROM vals WHERE key = ?1 ORDER BY id"));
  q->Bind(1, key);
  while (q->Step()) names.push_back(FromBytes(q->Blob(0)));
  return names;
}

KeyInfo Hive::Info(KeyId key) {
  std::lock_guard lock(mutex_);
  // One snapshot keeps the time and both counts consistent with each other against concurrent
  // commits.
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
    // Names are stored as UTF-16 bytes, so length() is halved: "Run" is 6 bytes and gives 3
    // characters.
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

ChangeStamp Hive::Stamp(KeyId key, bool subtree) {
  std::lock_guard lock(mutex_);
  ChangeStamp stamp;
  StatementUse q(db_->Cached(
      subtree ? "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
                " SELECT count(*), ifnull(max(name_stamp), 0), ifnull(max(value_stamp), 0)"
                " FROM keys WHERE id IN (SELECT id FROM sub)"
              : "SELECT count(*), name_stamp, value_stamp FROM keys WHERE id = ?1"));
  q->Bind(1, key);
  // A count of 0 means the key row is missing, and the stamp is returned with `exists` unset. For
  // a subtree, the largest stamp of any key in the subtree is reported.
  if (q->Step() && q->Int(0) > 0) {
    stamp.exists = true;
    stamp.names = q->Int(1);
    stamp.values = q->Int(2);
  }
  return stamp;
}

}  // namespace zarvo::registry
