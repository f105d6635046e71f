/*
 * Wraps one SQLite connection for the registry. Database opens it and caches prepared Statements,
 * StatementUse rewinds a cached statement after each use, and the two transaction guards bracket
 * work with BEGIN/COMMIT or a savepoint. Every SQLite failure leaves as a RegError carrying a
 * platform code. The connection is opened without SQLite's own mutex, so callers must serialise
 * all use of a Database and its statements.
 */
#include "sqlite_db.h"

#include "base/win_error.h"
#include "reg_error.h"
#include "registry/registry.h"

namespace zarvo::registry {

LONG ToRegError(int sqlite_code) {
  // Extended result codes are on (see the constructor), so the low byte picks the primary code:
  // SQLITE_BUSY_SNAPSHOT, 517, masks to 5, SQLITE_BUSY, and maps to ERROR_BUSY.
  switch (sqlite_code & 0xFF) {
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

namespace {
void Check(int rc) {
  if (rc != SQLITE_OK) Fail(ToRegError(rc));
}
}  // namespace

Database::Database(const std::string& uri, int flags) {
  int rc = sqlite3_open_v2(uri.c_str(), &db_, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // sqlite3_open_v2 can hand back a handle even when it fails, so that handle is closed before
  // raising.
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    Fail(ToRegError(rc));
  }
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() {
  // Statements are finalised before the close, so the connection is released here rather than when
  // its last statement is finalised.
  cache_.clear();
  sqlite3_close_v2(db_);
}

void Database::Execute(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

Statement& Database::Cached(const char* sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return *it->second;
  auto stmt = std::make_unique<Statement>(*this, sql);
  return *cache_.emplace(sql, std::move(stmt)).first->second;
}

Statement::Statement(Database& db, const char* sql) : db_(db.get()) {
  Check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr));
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Bind(int index, std::int64_t value) { Check(sqlite3_bind_int64(stmt_, index, value)); }

void Statement::Bind(int index, std::span<const std::uint8_t> blob) {
  // A zero-length blob must still be a blob, not NULL, so that it compares
  // equal to the stored empty name.
  static const std::uint8_t kEmpty = 0;
  // SQLITE_STATIC means SQLite keeps the pointer: the bytes must stay alive until the statement is
  // reset or rebound.
  Check(sqlite3_bind_blob(stmt_, index, blob.empty() ? &kEmpty : blob.data(), static_cast<int>(blob.size()),
                          SQLITE_STATIC));
}

void Statement::BindNull(int index) { Check(sqlite3_bind_null(stmt_, index)); }

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(ToRegError(rc));
}

void Statement::Run() {
  while (Step()) {
  }
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::span<const std::uint8_t> Statement::Blob(int column) const {
  auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
  return {data, data ? size : 0};
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

ReadTransaction::ReadTransaction(Database& db) : db_(db) {
  // Already inside a transaction, which holds the snapshot; began_ stays false, so the destructor
  // leaves that transaction alone.
  if (!sqlite3_get_autocommit(db_.get())) return;
  StatementUse begin(db_.Cached("BEGIN"));
  begin->Run();
  began_ = true;
}

ReadTransaction::~ReadTransaction() {
  if (!began_) return;
  // Ends the read snapshot; nothing was written, so nothing can fail to commit.
  StatementUse end(db_.Cached("COMMIT"));
  try {
    // A destructor must not raise, so a failing COMMIT is followed by a plain ROLLBACK whose
    // result is ignored.
    end->Run();
  } catch (const RegError&) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

WriteTransaction::WriteTransaction(Database& db) : db_(&db), nested_(!sqlite3_get_autocommit(db.get())) {
  db_->Execute(nested_ ? "SAVEPOINT write_call" : "BEGIN IMMEDIATE");
}

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept
    : db_(other.db_), nested_(other.nested_), done_(other.done_) {
  // The moved-from guard is marked done, so only one of the two rolls back.
  other.done_ = true;
}

WriteTransaction::~WriteTransaction() {
  if (done_) return;
  if (nested_) {
    // ROLLBACK TO keeps the savepoint on the stack, so RELEASE follows to remove it.
    sqlite3_exec(db_->get(), "ROLLBACK TO write_call; RELEASE write_call", nullptr, nullptr, nullptr);
  } else {
    sqlite3_exec(db_->get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void WriteTransaction::Commit() {
  db_->Execute(nested_ ? "RELEASE write_call" : "COMMIT");
  // Set only after the statement succeeded: if COMMIT or RELEASE raises, the destructor still
  // rolls back.
  done_ = true;
}

}  // namespace zarvo::registry
