// RAII holders for one SQLite connection and its prepared statements.
// Failures raise RegError with the matching platform code (see ToRegError).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/types.h"

namespace zarvo::registry {

// The platform error for an SQLite result code: damaged file, read-only
// file, full disk, ... Never ERROR_SUCCESS.
LONG ToRegError(int sqlite_code);

class Statement;

class Database {
 public:
  // Opens `uri` (an SQLite URI filename) with `flags`; raises on failure.
  Database(const std::string& uri, int flags);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* get() const { return db_; }

  // Runs SQL with no results; raises on failure.
  void Execute(const char* sql);

  // The statement for `sql`, prepared on first use and kept for the life of
  // the connection. `sql` must be a string literal (its address is the key).
  // REQUIRES: the caller holds whatever lock guards this connection.
  Statement& Cached(const char* sql);

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, std::unique_ptr<Statement>> cache_;
};

class Statement {
 public:
  Statement(Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Bind(int index, std::int64_t value);
  void Bind(int index, std::span<const std::uint8_t> blob);
  void BindNull(int index);
  // Steps once: true when a row is ready, false when done; raises on error.
  bool Step();
  // Steps to the end, expecting no rows.
  void Run();
  std::int64_t Int(int column) const;
  std::span<const std::uint8_t> Blob(int column) const;
  bool IsNull(int column) const;
  // Clears bindings and rewinds; done on every use by StatementUse.
  void Reset();

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// One use of a cached statement: rewinds it when the use ends, so the next
// use (and SQLite's read snapshot) starts clean on every path.
class StatementUse {
 public:
  explicit StatementUse(Statement& s) : s_(s) {}
  ~StatementUse() { s_.Reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  Statement* operator->() { return &s_; }
  Statement& operator*() { return s_; }

 private:
  Statement& s_;
};

// BEGIN ... COMMIT around several reads: one snapshot, and one WAL read lock
// (an fcntl lock pair) instead of one per statement. Inside a transaction
// already open on the connection it does nothing: that one is the snapshot.
class ReadTransaction {
 public:
  explicit ReadTransaction(Database& db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  Database& db_;
  bool began_ = false;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless Commit() ran. Inside a
// transaction already open on the connection it is a savepoint instead
// (RELEASE on Commit, ROLLBACK TO on the way out without): the outer
// transaction decides what becomes durable.
class WriteTransaction {
 public:
  explicit WriteTransaction(Database& db);
  ~WriteTransaction();
  WriteTransaction(WriteTransaction&& other) noexcept;
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();

 private:
  Database* db_;
  bool nested_ = false;
  bool done_ = false;
};

}  // namespace zarvo::registry
