// A hive kept in one local SQLite file.
//
// Ids come from AUTOINCREMENT, so they are never reused. Children are found
// by (parent id, folded name) through a unique index. Subkeys and values
// enumerate by id, i.e. in creation order.
//
// Every member locks the hive's mutex. Reads use statements prepared once per
// hive. Writes run in one BEGIN IMMEDIATE transaction each, or, while this
// thread has a write batch open, in a savepoint of the batch's transaction.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "hive.h"
#include "sqlite_db.h"
#include "wal_index.h"

namespace zarvo::registry {

class FileHive final : public Hive {
 public:
  // Takes over an open connection whose schema is in place.
  FileHive(std::filesystem::path file, std::unique_ptr<Database> db, bool writable);
  // Closes the connection before the WAL-index map (see WalIndexHeader).
  ~FileHive() override;

  const std::filesystem::path& file() const { return file_; }
  bool writable() const override { return writable_; }

  // Creates the schema in a fresh database (no-op when present).
  static void InitializeSchema(Database& db);
  // Adds what later versions added to an existing schema (the indexes that
  // list entries in creation order). REQUIRES: a writable connection.
  static void UpgradeSchema(Database& db);
  // The application id stamped on every hive file.
  static constexpr std::int32_t kApplicationId = 0x5A524547;  // "ZREG"

  bool Exists(KeyId id) override;
  std::optional<KeyId> Find(KeyId start, const std::vector<std::u16string_view>& parts) override;
  KeyId Create(KeyId start, const std::vector<std::u16string_view>& parts, bool* created) override;
  bool QueryValue(KeyId key, std::u16string_view folded_name, ValueData* out) override;
  void SetValue(KeyId key, std::u16string_view name, DWORD type, std::span<const std::uint8_t> data) override;
  bool DeleteValue(KeyId key, std::u16string_view folded_name) override;
  void DeleteKey(KeyId key) override;
  void DeleteTree(KeyId key, bool self) override;
  bool HasChildren(KeyId key) override;
  const EnumEntry* EnumKey(KeyId key, DWORD index, EnumCursor& cursor) override;
  const EnumEntry* EnumValue(KeyId key, DWORD index, EnumCursor& cursor) override;
  std::vector<std::u16string> SubkeyNames(KeyId key) override;
  std::vector<std::u16string> ValueNames(KeyId key) override;
  KeyInfo Info(KeyId key) override;
  ChangeStamp Stamp(KeyId key, bool subtree) override;
  std::uint64_t Version() override;
  // Every committed write touches the hive file's modification time, so the
  // listener is inotify on the file.
  std::unique_ptr<CommitListener> ListenForCommits() override;
  // Holds the hive's lock with the transaction.
  std::unique_ptr<BatchHold> HoldForBatch() override;

  // Appends to `token` what identifies the hive's committed state: equal
  // appends at two moments mean no commit in between, by any connection.
  // Reads the WAL-index header where it can (memory loads), else Version().
  void AppendCommitToken(std::string& token);

  // Copies the committed changes in the journal into the hive file, as far
  // as no reader of another process holds them back; never waits. Does
  // nothing when another thread is using the hive right now.
  void FoldJournal() noexcept;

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
  // The names `query` (?1 = key) selects, in order; the key must exist.
  std::vector<std::u16string> Names(const char* query, KeyId key);
  struct EnumQueries;
  const EnumEntry* EnumLocked(const EnumQueries& queries, KeyId key, DWORD index, EnumCursor& cursor);
  void RefillLocked(const EnumQueries& queries, KeyId key, DWORD index, EnumCursor& cursor);
  // True when nothing was committed to the hive since `cursor` was filled.
  bool UnchangedSinceLocked(EnumCursor& cursor);
  void Committed();
  class FileBatchHold;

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
