// One hive: a tree of keys with typed values, wherever it is kept (a local
// SQLite file, or a subtree served by a database server, see FileHive and
// MountedHive).
//
// Keys have integer ids that are never reused, so an id held by an open
// handle either names its key or names nothing: a deleted key is detected,
// never confused with a newer one. The root key has id 1. Names keep the case
// they were created with and are found by their folded form. Subkeys and
// values enumerate in creation order.
//
// Every member may be called from several threads at once. Failures raise
// RegError with the platform's code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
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

// What a change watch sleeps on: a descriptor that becomes readable after a
// commit to its hive (by any process), possibly also at other times.
class CommitListener {
 public:
  virtual ~CommitListener() = default;
  // The descriptor to poll for reading.
  virtual int fd() const = 0;
  // Consumes what made fd() readable, so that the next poll sleeps again.
  // Raises RegError when the listener can no longer tell about commits.
  virtual void Drain() = 0;
};

class Hive : public std::enable_shared_from_this<Hive> {
 public:
  virtual ~Hive() = default;

  virtual bool writable() const = 0;

  virtual bool Exists(KeyId id) = 0;
  // Walks `parts` (exact names, folded here) down from `start`. nullopt when a
  // component is missing; raises ERROR_KEY_DELETED when `start` is gone.
  virtual std::optional<KeyId> Find(KeyId start, const std::vector<std::u16string_view>& parts) = 0;
  // Like Find, creating what is missing, in one transaction. `created` tells
  // whether the last component was made. A key that would lie deeper than
  // kMaxKeyDepth raises ERROR_INVALID_PARAMETER (nothing is made). A key that
  // exists already is found in a read-only hive too; only a missing one
  // raises ERROR_ACCESS_DENIED.
  virtual KeyId Create(KeyId start, const std::vector<std::u16string_view>& parts, bool* created) = 0;

  // False when there is no such value; raises ERROR_KEY_DELETED.
  virtual bool QueryValue(KeyId key, std::u16string_view folded_name, ValueData* out) = 0;
  virtual void SetValue(KeyId key, std::u16string_view name, DWORD type, std::span<const std::uint8_t> data) = 0;
  // False when there was no such value.
  virtual bool DeleteValue(KeyId key, std::u16string_view folded_name) = 0;

  // Deletes `key` with its values. Raises ERROR_ACCESS_DENIED when it has
  // subkeys or is the root, ERROR_KEY_DELETED when it is gone already.
  virtual void DeleteKey(KeyId key) = 0;
  // Deletes everything below `key`, and `key` too when `self`.
  virtual void DeleteTree(KeyId key, bool self) = 0;

  virtual bool HasChildren(KeyId key) = 0;
  // The index-th subkey / value (see EnumCursor), null past the end. The
  // entry stays valid until the next call with the same cursor. Raises
  // ERROR_KEY_DELETED when `key` is gone.
  virtual const EnumEntry* EnumKey(KeyId key, DWORD index, EnumCursor& cursor) = 0;
  virtual const EnumEntry* EnumValue(KeyId key, DWORD index, EnumCursor& cursor) = 0;
  virtual std::vector<std::u16string> SubkeyNames(KeyId key) = 0;
  virtual std::vector<std::u16string> ValueNames(KeyId key) = 0;
  virtual KeyInfo Info(KeyId key) = 0;

  // The key's change stamps (of the key alone, or of its whole subtree).
  virtual ChangeStamp Stamp(KeyId key, bool subtree) = 0;

  // Changes whenever any connection commits to the hive.
  virtual std::uint64_t Version() = 0;

  // A listener for commits to this hive. Set up before a watch takes its
  // first stamps, so that no commit can fall in between.
  virtual std::unique_ptr<CommitListener> ListenForCommits() = 0;

  // A write batch's hold on the hive: one write transaction (and whatever
  // keeps other threads out of it), kept until Commit() or destruction (which
  // rolls back).
  class BatchHold {
   public:
    virtual ~BatchHold() = default;
    virtual void Commit() = 0;
    virtual const Hive& hive() const = 0;
  };
  // REQUIRES: called by the hive itself while joining this thread's batch.
  virtual std::unique_ptr<BatchHold> HoldForBatch() = 0;
};

}  // namespace zarvo::registry
