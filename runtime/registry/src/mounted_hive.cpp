#include "mounted_hive.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/win_error.h"
#include "batch_state.h"
#include "key_names.h"
#include "pg_connection.h"
#include "reg_error.h"
#include "store_schema.h"

namespace zarvo::registry {

namespace {

// The statements every call uses, prepared once per connection (all in the
// round trip that follows the schema check). Each call is one of them: one
// round trip.
struct Statement {
  const char* name;
  const char* declaration;
};

constexpr Statement kStatements[] = {
    {"zr_exists", "(bigint) AS SELECT EXISTS (SELECT 1 FROM keys WHERE id = $1)"},
    {"zr_find", "(bigint, bytea[]) AS SELECT start_exists, found_id FROM registry_find($1, $2)"},
    {"zr_create",
     "(bigint, bytea[], bytea[], integer) AS SELECT status, problem, key_id, created"
     " FROM registry_create($1, $2, $3, $4)"},
    // One row whatever there is: whether the key exists, and the value if any.
    {"zr_query_value",
     "(bigint, bytea) AS SELECT k.id IS NOT NULL, v.type, v.data FROM (SELECT $1 AS want) w"
     " LEFT JOIN keys k ON k.id = w.want LEFT JOIN vals v ON v.key = w.want AND v.folded = $2"},
    {"zr_set_value",
     "(bigint, bytea, bytea, bigint, bytea) AS SELECT status, problem FROM registry_set_value($1, $2, $3, $4, $5)"},
    {"zr_delete_value", "(bigint, bytea) AS SELECT status, problem, deleted FROM registry_delete_value($1, $2)"},
    {"zr_delete_key", "(bigint) AS SELECT status, problem FROM registry_delete_key($1)"},
    {"zr_delete_tree", "(bigint, boolean) AS SELECT status, problem FROM registry_delete_tree($1, $2)"},
    {"zr_has_children", "(bigint) AS SELECT EXISTS (SELECT 1 FROM keys WHERE parent = $1)"},
    {"zr_enum_key",
     "(bigint, bigint, bigint, bigint, bigint) AS SELECT version_now, key_exists, entry_id, entry_name, entry_written"
     " FROM registry_enum_key($1, $2, $3, $4, $5)"},
    {"zr_enum_value",
     "(bigint, bigint, bigint, bigint, bigint) AS SELECT version_now, key_exists, entry_id, entry_name, entry_type,"
     " entry_data FROM registry_enum_value($1, $2, $3, $4, $5)"},
    // No row: the key is gone; one row with a null name: it has none.
    {"zr_subkey_names",
     "(bigint) AS SELECT c.name FROM keys k LEFT JOIN keys c ON c.parent = k.id WHERE k.id = $1 ORDER BY c.id"},
    {"zr_value_names",
     "(bigint) AS SELECT v.name FROM keys k LEFT JOIN vals v ON v.key = k.id WHERE k.id = $1 ORDER BY v.id"},
    {"zr_info",
     "(bigint) AS SELECT k.written, s.n, s.longest, v.n, v.longest, v.biggest FROM keys k,"
     " LATERAL (SELECT count(*) AS n, coalesce(max(length(c.name)), 0) AS longest FROM keys c WHERE c.parent = k.id) s,"
     " LATERAL (SELECT count(*) AS n, coalesce(max(length(x.name)), 0) AS longest,"
     "  coalesce(max(length(x.data)), 0) AS biggest FROM vals x WHERE x.key = k.id) v"
     " WHERE k.id = $1"},
    {"zr_stamp", "(bigint) AS SELECT name_stamp, value_stamp FROM keys WHERE id = $1"},
    {"zr_stamp_tree",
     "(bigint) AS WITH RECURSIVE sub(id) AS (SELECT $1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
     " SELECT count(*), coalesce(max(name_stamp), 0), coalesce(max(value_stamp), 0) FROM keys"
     " WHERE id IN (SELECT id FROM sub)"},
    {"zr_version", "AS SELECT seq FROM counter"},
};

// A session setting of `seconds`, unless the mount's connection set it.
std::string SetUnlessSet(const char* setting, int seconds) {
  if (seconds <= 0) return {};
  return std::string("SELECT set_config('") + setting + "', '" + std::to_string(seconds) +
         "s', false) WHERE current_setting('" + setting + "') = '0';\n";
}

// Bounds the statements and idle transactions on the server (unless the
// mount's connection set bounds of its own), prepares every statement, then
// answers whether this role may write here (a standby server, a read
// replica, takes no writes): one round trip.
std::string SessionSetup(const PgConnection& conn) {
  std::string sql = SetUnlessSet("statement_timeout", conn.statement_timeout_seconds()) +
                    SetUnlessSet("idle_in_transaction_session_timeout", conn.idle_in_transaction_timeout_seconds());
  for (const auto& statement : kStatements) {
    sql += "PREPARE ";
    sql += statement.name;
    sql += ' ';
    sql += statement.declaration;
    sql += ";\n";
  }
  sql +=
      "SELECT has_table_privilege(format('%I.counter', current_schema()), 'UPDATE')"
      " AND has_table_privilege(format('%I.keys', current_schema()), 'INSERT')"
      " AND has_table_privilege(format('%I.vals', current_schema()), 'INSERT')"
      " AND NOT pg_is_in_recovery()";
  return sql;
}

std::vector<std::span<const std::uint8_t>> ByteSpans(const std::vector<std::u16string>& names) {
  std::vector<std::span<const std::uint8_t>> spans;
  for (auto& name : names) spans.push_back(AsBytes(name));
  return spans;
}

std::vector<std::u16string> FoldAll(const std::vector<std::u16string_view>& parts) {
  std::vector<std::u16string> folded;
  for (auto part : parts) folded.push_back(Fold(part));
  return folded;
}

// Sleeps on a connection of its own that LISTENs on the store's channel.
class NotifyListener final : public CommitListener {
 public:
  NotifyListener(const std::string& conninfo, const std::string& label, const std::string& channel)
      : conn_(conninfo, label) {
    conn_.Exec("LISTEN \"" + channel + "\"");
  }
  int fd() const override { return PQsocket(conn_.get()); }
  // Reads what arrived and drops the notifications (the watch compares
  // stamps itself); a farewell or the end of the stream raises.
  void Drain() override {
    if (!conn_.Usable()) conn_.FailWith(ERROR_REGISTRY_IO_FAILED, PQerrorMessage(conn_.get()));
  }

 private:
  PgConnection conn_;
};

class MountedHive final : public Hive {
 public:
  // The depth limit counts from the registry's root, as for keys of a local
  // hive: the store holds what fits below the mount point.
  explicit MountedHive(const Mount& mount)
      : conninfo_(mount.connection),
        label_(mount.display),
        max_store_depth_(static_cast<std::int32_t>(kMaxKeyDepth - std::min(mount.depth, kMaxKeyDepth))) {}

  bool writable() const override { return writable_.load(); }

  bool Exists(KeyId id) override {
    std::lock_guard lock(mutex_);
    return Read("zr_exists", PgParams().Int64(id)).Bool(0, 0);
  }

  std::optional<KeyId> Find(KeyId start, const std::vector<std::u16string_view>& parts) override {
    auto folded = FoldAll(parts);
    std::lock_guard lock(mutex_);
    PgResult found = Read("zr_find", PgParams().Int64(start).ByteaArray(ByteSpans(folded)));
    if (!found.Bool(0, 0)) Fail(ERROR_KEY_DELETED);
    if (found.IsNull(0, 1)) return std::nullopt;
    return found.Int64(0, 1);
  }

  KeyId Create(KeyId start, const std::vector<std::u16string_view>& parts, bool* created) override {
    *created = false;
    std::vector<std::span<const std::uint8_t>> names;
    for (auto part : parts) names.push_back(AsBytes(part));
    auto folded = FoldAll(parts);
    std::lock_guard lock(mutex_);
    PgResult made = Write("zr_create", PgParams()
                                           .Int64(start)
                                           .ByteaArray(names)
                                           .ByteaArray(ByteSpans(folded))
                                           .Int32(max_store_depth_));
    *created = made.Bool(0, 3);
    return made.Int64(0, 2);
  }

  bool QueryValue(KeyId key, std::u16string_view folded_name, ValueData* out) override {
    std::lock_guard lock(mutex_);
    PgResult row = Read("zr_query_value", PgParams().Int64(key).Bytes(AsBytes(folded_name)));
    if (row.IsNull(0, 1)) {
      if (!row.Bool(0, 0)) Fail(ERROR_KEY_DELETED);
      return false;
    }
    out->type = static_cast<DWORD>(row.Int64(0, 1));
    auto data = row.Bytes(0, 2);
    out->bytes.assign(data.begin(), data.end());
    return true;
  }

  void SetValue(KeyId key, std::u16string_view name, DWORD type, std::span<const std::uint8_t> data) override {
    std::u16string folded = Fold(name);
    std::lock_guard lock(mutex_);
    Write("zr_set_value", PgParams().Int64(key).Bytes(AsBytes(name)).Bytes(AsBytes(folded)).Int64(type).Bytes(data));
  }

  bool DeleteValue(KeyId key, std::u16string_view folded_name) override {
    std::lock_guard lock(mutex_);
    return Write("zr_delete_value", PgParams().Int64(key).Bytes(AsBytes(folded_name))).Bool(0, 2);
  }

  void DeleteKey(KeyId key) override {
    if (key == kRootKeyId) Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(mutex_);
    Write("zr_delete_key", PgParams().Int64(key));
  }

  void DeleteTree(KeyId key, bool self) override {
    if (self && key == kRootKeyId) Fail(ERROR_ACCESS_DENIED);
    std::lock_guard lock(mutex_);
    Write("zr_delete_tree", PgParams().Int64(key).Bool(self));
  }

  bool HasChildren(KeyId key) override {
    std::lock_guard lock(mutex_);
    return Read("zr_has_children", PgParams().Int64(key)).Bool(0, 0);
  }

  const EnumEntry* EnumKey(KeyId key, DWORD index, EnumCursor& cursor) override {
    std::lock_guard lock(mutex_);
    return Enumerate("zr_enum_key", key, index, cursor, [](const PgResult& row, EnumEntry& entry) {
      entry.written = row.Int64(0, 4);
    });
  }

  const EnumEntry* EnumValue(KeyId key, DWORD index, EnumCursor& cursor) override {
    std::lock_guard lock(mutex_);
    return Enumerate("zr_enum_value", key, index, cursor, [](const PgResult& row, EnumEntry& entry) {
      entry.data.type = static_cast<DWORD>(row.Int64(0, 4));
      auto data = row.Bytes(0, 5);
      entry.data.bytes.assign(data.begin(), data.end());
    });
  }

  std::vector<std::u16string> SubkeyNames(KeyId key) override { return Names("zr_subkey_names", key); }
  std::vector<std::u16string> ValueNames(KeyId key) override { return Names("zr_value_names", key); }

  KeyInfo Info(KeyId key) override {
    std::lock_guard lock(mutex_);
    PgResult row = Read("zr_info", PgParams().Int64(key));
    if (row.rows() == 0) Fail(ERROR_KEY_DELETED);
    KeyInfo info;
    info.written = row.Int64(0, 0);
    info.subkeys = static_cast<DWORD>(row.Int64(0, 1));
    info.max_subkey_chars = static_cast<DWORD>(row.Int64(0, 2) / 2);
    info.values = static_cast<DWORD>(row.Int64(0, 3));
    info.max_value_name_chars = static_cast<DWORD>(row.Int64(0, 4) / 2);
    info.max_value_bytes = static_cast<DWORD>(row.Int64(0, 5));
    return info;
  }

  ChangeStamp Stamp(KeyId key, bool subtree) override {
    std::lock_guard lock(mutex_);
    ChangeStamp stamp;
    if (subtree) {
      PgResult row = Read("zr_stamp_tree", PgParams().Int64(key));
      if (row.Int64(0, 0) == 0) return stamp;
      stamp = {true, row.Int64(0, 1), row.Int64(0, 2)};
    } else {
      PgResult row = Read("zr_stamp", PgParams().Int64(key));
      if (row.rows() == 0) return stamp;
      stamp = {true, row.Int64(0, 0), row.Int64(0, 1)};
    }
    return stamp;
  }

  std::uint64_t Version() override {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint64_t>(Read("zr_version", PgParams()).Int64(0, 0));
  }

  std::unique_ptr<CommitListener> ListenForCommits() override {
    std::string channel;
    {
      std::lock_guard lock(mutex_);
      Connected();
      channel = channel_;
    }
    return std::make_unique<NotifyListener>(conninfo_, label_, channel);
  }

  std::unique_ptr<BatchHold> HoldForBatch() override {
    return std::make_unique<MountedBatchHold>(std::static_pointer_cast<MountedHive>(shared_from_this()));
  }

 private:
  // The batch's transaction on the hive's connection, with the hive's lock.
  class MountedBatchHold final : public BatchHold {
   public:
    explicit MountedBatchHold(std::shared_ptr<MountedHive> hive) : hive_(std::move(hive)), lock_(hive_->mutex_) {
      hive_->Connected().Exec("BEGIN");
      hive_->in_batch_ = true;
    }
    ~MountedBatchHold() override {
      if (!hive_->in_batch_) return;
      hive_->in_batch_ = false;
      // A connection lost on the way has rolled back already.
      if (hive_->conn_) hive_->conn_->ExecQuietly("ROLLBACK");
    }
    MountedBatchHold(const MountedBatchHold&) = delete;
    MountedBatchHold& operator=(const MountedBatchHold&) = delete;

    void Commit() override {
      PgConnection& conn = hive_->Connected();
      // A transaction a failed statement aborted would answer COMMIT with a
      // rollback: report it as the failure it is.
      if (PQtransactionStatus(conn.get()) != PQTRANS_INTRANS) {
        conn.FailWith(ERROR_REGISTRY_IO_FAILED, "the write batch failed on the server and was rolled back");
      }
      conn.Exec("COMMIT");
      hive_->in_batch_ = false;
    }
    const Hive& hive() const override { return *hive_; }

   private:
    std::shared_ptr<MountedHive> hive_;
    std::unique_lock<std::recursive_mutex> lock_;
  };

  // The connection, made (or made again, once, after it broke) for this call.
  // A batch's transaction dies with its connection: inside one, a lost
  // connection fails the call instead. REQUIRES: mutex_ held.
  PgConnection& Connected() {
    if (conn_ && conn_->Usable()) return *conn_;
    if (in_batch_) {
      FailExplained(ERROR_REGISTRY_IO_FAILED,
                    "registry mount " + label_ + ": the connection was lost during a write batch (rolled back)");
    }
    conn_.reset();
    auto conn = std::make_unique<PgConnection>(conninfo_, label_);
    StoreSchema schema = OpenStoreSchema(*conn);
    PgResult rights = conn->Exec(SessionSetup(*conn));
    writable_ = rights.Text(0, 0) == "t";
    channel_ = schema.channel;
    conn_ = std::move(conn);
    return *conn_;
  }

  // REQUIRES: mutex_ held.
  PgResult Read(const char* statement, const PgParams& params) {
    return Connected().ExecPrepared(statement, params);
  }

  // Runs one writing function in this thread's batch, if one is open, or as
  // a transaction of its own; raises what its status reports. REQUIRES:
  // mutex_ held.
  PgResult Write(const char* statement, const PgParams& params) {
    // Joining first: the batch's hold may connect again, which would leave
    // a connection taken before it dangling.
    if (OpenBatch* batch = CurrentBatch()) batch->Join(shared_from_this());
    PgConnection& conn = Connected();
    PgResult result = conn.ExecPrepared(statement, params);
    std::string status = result.Text(0, 0);
    if (status != "00000") conn.FailForServerError(status, result.IsNull(0, 1) ? "" : result.Text(0, 1));
    return result;
  }

  template <typename ReadRest>
  const EnumEntry* Enumerate(const char* statement, KeyId key, DWORD index, EnumCursor& cursor, ReadRest&& read_rest) {
    if (cursor.hive != this || cursor.key != key) {
      cursor = EnumCursor();
      cursor.hive = this;
      cursor.key = key;
    }
    PgResult row = Read(statement, PgParams()
                                       .Int64(key)
                                       .Int64(index)
                                       .Int64(cursor.valid ? static_cast<std::int64_t>(cursor.version) : -1)
                                       .Int64(cursor.served_index)
                                       .Int64(cursor.served_id));
    cursor.version = static_cast<std::uint64_t>(row.Int64(0, 0));
    cursor.valid = true;
    if (row.IsNull(0, 2)) {
      if (!row.Bool(0, 1)) Fail(ERROR_KEY_DELETED);
      return nullptr;
    }
    // One entry, read for this call: the cursor only remembers where the
    // walk stands, never serves a row it read before.
    cursor.batch.resize(1);
    EnumEntry& entry = cursor.batch[0];
    entry.id = row.Int64(0, 2);
    entry.name = FromBytes(row.Bytes(0, 3));
    read_rest(row, entry);
    cursor.first_index = index;
    cursor.served_index = index;
    cursor.served_id = entry.id;
    return &entry;
  }

  std::vector<std::u16string> Names(const char* statement, KeyId key) {
    std::lock_guard lock(mutex_);
    PgResult rows = Read(statement, PgParams().Int64(key));
    if (rows.rows() == 0) Fail(ERROR_KEY_DELETED);
    std::vector<std::u16string> names;
    for (int i = 0; i < rows.rows(); ++i) {
      if (!rows.IsNull(i, 0)) names.push_back(FromBytes(rows.Bytes(i, 0)));
    }
    return names;
  }

  const std::string conninfo_;
  const std::string label_;
  const std::int32_t max_store_depth_;
  // Recursive: a write batch holds it across the calls of its thread.
  std::recursive_mutex mutex_;
  std::unique_ptr<PgConnection> conn_;
  std::string channel_;
  // Until the first connection tells: a write then fails properly if it must.
  std::atomic<bool> writable_{true};
  bool in_batch_ = false;
};

}  // namespace

std::shared_ptr<Hive> MakeMountedHive(const Mount& mount) { return std::make_shared<MountedHive>(mount); }

}  // namespace zarvo::registry
