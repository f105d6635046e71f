// One hive: a tree of keys with typed values in one SQLite file.
//
// Keys have integer ids that are never reused (AUTOINCREMENT), so an id held
// by an open handle either names its key or names nothing: a deleted key is
// detected, never confused with a newer one. The root key has id 1. Children
// are found by (parent id, folded name) through a unique index; names keep
// the case they were created with. Subkeys and values enumerate by id, i.e.
// in creation order.
//
// Every member locks the hive's mutex, so a Hive may be shared by threads.
// Reads use statements prepared once per hive. Writes run in one
// BEGIN IMMEDIATE transaction each, or, while this thread has a write batch
// open, in a savepoint of the batch's transaction. Failures raise RegError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "sqlite_db.h"
#include "wal_index.h"

namespace zarvo::registry {

using KeyId = std::int64_t;
inline constexpr KeyId kRootKeyId = 1;
// A key lies at most this many levels below its hive's root.
inline constexpr std::size_t kMaxKeyDepth = 512;

struct ValueData {
  DWORD type = 0;
  std::vector<std::uint8_t> bytes;
};

struct KeyInfo {
  DWORD subkeys = 0;
  DWORD max_subkey_chars = 0;
  DWORD values = 0;
  DWORD max_value_name_chars = 0;
  DWORD max_value_bytes = 0;
  std::int64_t written = 0;  // 100 ns units since 1601 (FILETIME)
};

// One entry of a listing: a subkey (name, last write) or a value (name, data).
struct EnumEntry {
  std::int64_t id = 0;
  std::u16string name;
  std::int64_t written = 0;
  ValueData data;
};

// A handle's place in one listing (the subkeys, or the values, of one key),
// so that enumerating index 0, 1, 2, ... costs the same per index whatever
// the number of entries.
//
// Contract of EnumKey / EnumValue with a cursor:
// - Index i names the i-th entry, in creation order, of the key as it is at
//   the call, as on the platform: an entry another process has deleted is
//   never named, one it has added is reached (it comes last), and deleting
//   entries before the caller's index moves the later ones up.
// - The cursor holds a batch of consecutive entries read in one snapshot,
//   with the hive's version at that snapshot. A call serves from the batch
//   only after checking that nothing was committed since by any connection,
//   so that the batch is exactly what a query would answer now: by the
//   WAL-index header (WalIndexHeader) being as it was before the batch was
//   read, or else by a fresh read of the version.
// - Past the batch, over an unchanged hive, the next batch continues by key
//   (entries with an id greater than the last one served; the same index
//   again, as after ERROR_MORE_DATA, from that id), through the index on
//   (parent, id): each index costs the same however many entries there are.
//   After a change, or for any other index, entries are counted from the
//   start (cost grows with the index).
// A cursor used for another hive or key (a classes key that gained a part)
// starts afresh.
struct EnumCursor {
  const void* hive = nullptr;  // the listing it stands in: hive and key
  std::int64_t key = 0;
  std::uint64_t version = 0;
  bool valid = false;           // batch and version describe a read
  // The hive's WAL-index header before that read and this process's write
  // count then: while both stand, nothing was committed since.
  std::optional<WalIndexHeader::Bytes> header;
  std::uint64_t local_writes = 0;
  DWORD first_index = 0;        // the index of batch[0]
  std::vector<EnumEntry> batch;
  bool batch_reaches_end = false;  // no entry follows the batch
  DWORD served_index = 0;          // the last index served, with its id
  std::int64_t served_id = -1;
};

// What a change watch compares: stamps rise with every change they cover.
struct ChangeStamp {
  bool exists = false;
  std::int64_t names = 0;
  std::int64_t values = 0;
  bool operator==(const ChangeStamp&) const = default;
};

class Hive : public std::enable_shared_from_this<Hive> {
 public:
  // Takes over an open connection whose schema is in place.
  Hive(std::filesystem::path file, std::unique_ptr<Database> db, bool writable);
  // Closes the connection before the WAL-index map (see WalIndexHeader).
  ~Hive();

  const std::filesystem::path& file() const { return file_; }
  bool writable() const { return writable_; }

  // Creates the schema in a fresh database (no-op when present).
  static void InitializeSchema(Database& db);
  // Adds what later versions added to an existing schema (the indexes that
  // list entries in creation order). REQUIRES: a writable connection.
  static void UpgradeSchema(Database& db);
  // The application id stamped on every hive file.
  static constexpr std::int32_t kApplicationId = 0x5A524547;  // "ZREG"

  bool Exists(KeyId id);
  // Walks `parts` (exact names, folded here) down from `start`. nullopt when a
  // component is missing; raises ERROR_KEY_DELETED when `start` is gone.
  std::optional<KeyId> Find(KeyId start, const std::vector<std::u16string_view>& parts);
  // Like Find, creating what is missing, in one transaction. `created` tells
  // whether the last component was made. A key that would lie deeper than
  // kMaxKeyDepth raises ERROR_INVALID_PARAMETER (nothing is made). A key that exists already is found
  // in a read-only hive too; only a missing one raises ERROR_ACCESS_DENIED.
  KeyId Create(KeyId start, const std::vector<std::u16string_view>& parts, bool* created);

  // False when there is no such value; raises ERROR_KEY_DELETED.
  bool QueryValue(KeyId key, std::u16string_view folded_name, ValueData* out);
  void SetValue(KeyId key, std::u16string_view name, DWORD type, std::span<const std::uint8_t> data);
  // False when there was no such value.
  bool DeleteValue(KeyId key, std::u16string_view folded_name);

  // Deletes `key` with its values. Raises ERROR_ACCESS_DENIED when it has
  // subkeys or is the root, ERROR_KEY_DELETED when it is gone already.
  void DeleteKey(KeyId key);
  // Deletes everything below `key`, and `key` too when `self`.
  void DeleteTree(KeyId key, bool self);

  bool HasChildren(KeyId key);
  // The index-th subkey / value (see EnumCursor), null past the end. The
  // entry stays valid until the next call with the same cursor. Raises
  // ERROR_KEY_DELETED when `key` is gone.
  const EnumEntry* EnumKey(KeyId key, DWORD index, EnumCursor& cursor);
  const EnumEntry* EnumValue(KeyId key, DWORD index, EnumCursor& cursor);
  std::vector<std::u16string> SubkeyNames(KeyId key);
  std::vector<std::u16string> ValueNames(KeyId key);
  KeyInfo Info(KeyId key);

  ChangeStamp Stamp(KeyId key, bool subtree);

  // Changes whenever any connection commits to the hive.
  std::uint64_t Version();

  // Appends to `token` what identifies the hive's committed state: equal
  // appends at two moments mean no commit in between, by any connection.
  // Reads the WAL-index header where it can (memory loads), else Version().
  void AppendCommitToken(std::string& token);

  // Copies the committed changes in the journal into the hive file, as far
  // as no reader of another process holds them back; never waits. Does
  // nothing when another thread is using the hive right now.
  void FoldJournal() noexcept;

  // A write batch's hold on the hive: its lock and one write transaction,
  // both kept until Commit() or destruction (which rolls back).
  class BatchHold {
   public:
    explicit BatchHold(std::shared_ptr<Hive> hive);
    void Commit();
    const Hive& hive() const { return *hive_; }

   private:
    std::shared_ptr<Hive> hive_;
    std::unique_lock<std::recursive_mutex> lock_;
    WriteTransaction tx_;
  };

 private:
  void RequireWritable() const;
  // The transaction of one write call: its own, or a savepoint in the
  // thread's write batch (which it joins).
  WriteTransaction BeginWriteLocked();
  void RequireKey(KeyId id);
  bool ExistsLocked(KeyId id);
  std::optional<KeyId> FindChildLocked(KeyId parent, std::u16string_view folded);
  std::optional<KeyId> FindLocked(KeyId start, const std::vector<std::u16string_view>& parts);
  // Levels between the hive's root and `id` (0 for the root), counted up to
  // a little past kMaxKeyDepth.
  std::size_t DepthLocked(KeyId id);
  std::int64_t NextStampLocked();
  void TouchLocked(KeyId key, bool names, bool values);
  void DeleteSubtreeLocked(KeyId key, bool self);
  std::uint64_t VersionLocked();
  struct EnumQueries;
  const EnumEntry* EnumLocked(const EnumQueries& queries, KeyId key, DWORD index, EnumCursor& cursor);
  void RefillLocked(const EnumQueries& queries, KeyId key, DWORD index, EnumCursor& cursor);
  // True when nothing was committed to the hive since `cursor` was filled.
  bool UnchangedSinceLocked(EnumCursor& cursor);
  void Committed();

  std::filesystem::path file_;
  std::unique_ptr<Database> db_;
  bool writable_;
  // Recursive: a write batch holds it across the calls of its thread.
  std::recursive_mutex mutex_;
  std::uint64_t local_writes_ = 0;
  // Mapped once the connection has read (which makes the index file); only
  // for a hive opened for writing.
  std::unique_ptr<WalIndexHeader> wal_index_;
};

}  // namespace zarvo::registry
