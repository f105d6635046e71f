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
// BEGIN IMMEDIATE transaction each. Failures raise RegError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "sqlite_db.h"

namespace zarvo::registry {

using KeyId = std::int64_t;
inline constexpr KeyId kRootKeyId = 1;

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

// Remembers where the last enumeration of one handle stopped, so that
// enumerating index 0, 1, 2, ... costs one index step each instead of a scan.
struct EnumCursor {
  std::uint64_t version = 0;
  DWORD index = 0;
  std::int64_t last_id = -1;
};

// What a change watch compares: stamps rise with every change they cover.
struct ChangeStamp {
  bool exists = false;
  std::int64_t names = 0;
  std::int64_t values = 0;
  bool operator==(const ChangeStamp&) const = default;
};

class Hive {
 public:
  // Takes over an open connection whose schema is in place.
  Hive(std::filesystem::path file, std::unique_ptr<Database> db, bool writable);

  const std::filesystem::path& file() const { return file_; }
  bool writable() const { return writable_; }

  // Creates the schema in a fresh database (no-op when present).
  static void InitializeSchema(Database& db);
  // The application id stamped on every hive file.
  static constexpr std::int32_t kApplicationId = 0x5A524547;  // "ZREG"

  bool Exists(KeyId id);
  // Walks `parts` (exact names, folded here) down from `start`. nullopt when a
  // component is missing; raises ERROR_KEY_DELETED when `start` is gone.
  std::optional<KeyId> Find(KeyId start, const std::vector<std::u16string_view>& parts);
  // Like Find, creating what is missing, in one transaction. `created` tells
  // whether the last component was made. A key that exists already is found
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
  // The index-th subkey / value, false past the end.
  bool EnumKey(KeyId key, DWORD index, EnumCursor& cursor, std::u16string* name, std::int64_t* written);
  bool EnumValue(KeyId key, DWORD index, EnumCursor& cursor, std::u16string* name, ValueData* data);
  std::vector<std::u16string> SubkeyNames(KeyId key);
  std::vector<std::u16string> ValueNames(KeyId key);
  KeyInfo Info(KeyId key);

  ChangeStamp Stamp(KeyId key, bool subtree);

  // Changes whenever any connection commits to the hive.
  std::uint64_t Version();

 private:
  void RequireWritable() const;
  void RequireKey(KeyId id);
  bool ExistsLocked(KeyId id);
  std::optional<KeyId> FindChildLocked(KeyId parent, std::u16string_view folded);
  std::optional<KeyId> FindLocked(KeyId start, const std::vector<std::u16string_view>& parts);
  std::int64_t NextStampLocked();
  void TouchLocked(KeyId key, bool names, bool values);
  void DeleteSubtreeLocked(KeyId key, bool self);
  std::uint64_t VersionLocked();
  template <typename Read>
  bool EnumLocked(const char* follow_sql, const char* offset_sql, KeyId key, DWORD index, EnumCursor& cursor,
                  Read&& read);
  void Committed();

  std::filesystem::path file_;
  std::unique_ptr<Database> db_;
  bool writable_;
  std::mutex mutex_;
  std::uint64_t local_writes_ = 0;
};

}  // namespace zarvo::registry
