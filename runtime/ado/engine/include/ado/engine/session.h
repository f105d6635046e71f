// The engine-neutral interface beneath the component's Connection and
// Recordset: a Session is one open database connection, a Cursor one result
// that streams its rows from the engine.
//
// The layer is a shared library of its own (libzarvo_ado_engine.so), built
// with hidden visibility: what its headers mark ZARVO_ENGINE_EXPORT is its whole
// interface, and the drivers stay inside it.
//
// Providers and their decisions:
//
//   Provider      engine     stored procedure (CommandType::StoredProcedure)
//   SQLite        sqlite3    none: fails with "SQLite has no stored procedures"
//   PostgreSQL    libpq      looked up in pg_proc: a procedure runs as
//                            CALL name(args), a function as SELECT * FROM name(args)
//   MSDASQL/ODBC  unixODBC   the ODBC escape {CALL name(args)}
//
// Nested transactions are savepoints on every engine: BeginTransaction at
// level n >= 1 runs SAVEPOINT, committing a nested level releases it and
// rolling it back rolls back to it. The outermost level is the engine's own
// transaction (BEGIN, or autocommit off for ODBC).
//
// A command of several statements is all or nothing outside a transaction
// (PostgreSQL runs a query string that way; SQLite is made to, with a
// savepoint); on SQLite only its last statement may return rows. ODBC
// commands are the driver's business.
//
// SQLite opens an existing file only, unless Mode=ReadWriteCreate asks to
// create it: a mistyped path must not quietly give an empty database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ado/engine/connection_string.h"
#include "ado/engine/data_type.h"
#include "ado/engine/export.h"
#include "ado/engine/result.h"
#include "ado/engine/value.h"

namespace zarvo::ado::engine {

// The platform's CommandTypeEnum values for the options of Execute.
enum class CommandType : int {
  Text = 1,             // SQL text as given
  Table = 2,            // a table name: SELECT * FROM <name>
  StoredProcedure = 4,  // a procedure name, optionally with arguments: "name(1, 'x')" or "name 1, 'x'"
  Unknown = 8,          // the platform's default: run as SQL text
};

struct ColumnInfo {
  std::string name;
  DataType type = DataType::VarWChar;
  long defined_size = 0;  // characters for text, bytes otherwise; kUnboundedSize when unbounded
  bool nullable = true;
};

// A forward-only result. Starts before the first row.
// A cursor keeps what it needs of its session alive and yields all its rows
// even when the session runs other commands meanwhile (on PostgreSQL, whose
// connection carries one command at a time, the session then reads the
// earlier cursor's remaining rows into memory first). Destroying the session
// ends its cursors' queries where the engine allows it: they then report the
// end of their rows.
class ZARVO_ENGINE_EXPORT Cursor {
 public:
  virtual ~Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  virtual const std::vector<ColumnInfo>& columns() const = 0;

  // Moves to the next row. true: a row is current; false: no more rows (and
  // at every later call). An error mid-stream (the server went away) is the
  // engine's.
  virtual Result<bool> Next() = 0;

  // REQUIRES: the last Next() answered true; column < columns().size().
  // The view is valid until the next Next() or Close().
  virtual FieldValue Field(std::size_t column) const = 0;

  // Number of rows when the engine knows it before reading them all, else -1.
  virtual std::int64_t RecordCount() const { return -1; }

  // Ends the result early, releasing the engine's resources. Idempotent.
  virtual void Close() = 0;

 protected:
  Cursor() = default;
};

// What Execute produced: a cursor for a row-returning command (also when it
// returns no rows), otherwise the number of rows affected (-1 when the engine
// does not say, e.g. for DDL).
struct Execution {
  std::unique_ptr<Cursor> cursor;
  std::int64_t rows_affected = -1;
};

// A message the server sent besides the result (PostgreSQL NOTICE, ODBC
// success-with-info). The component raises it as InfoMessage.
using NoticeHandler = std::function<void(const EngineError& notice)>;

class ZARVO_ENGINE_EXPORT Session {
 public:
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one command. Text is UTF-8.
  virtual Result<Execution> Execute(std::string_view command, CommandType type) = 0;

  // Starts a transaction, or a nested one (savepoint); answers the new
  // nesting level, 1 for the outermost.
  Result<int> BeginTransaction();
  // Commit or roll back the innermost level. Fails when no transaction is
  // active. A commit that the engine turned into a rollback (PostgreSQL does
  // after a failed statement) fails and ends the transaction.
  Status CommitTransaction();
  Status RollbackTransaction();
  int transaction_level() const { return level_; }

  // Whether the connection to the server still works, as far as the client
  // side can tell without a round trip (embedded engines: always).
  virtual bool IsAlive() = 0;
  // Drops and re-establishes the connection after a failure; the transaction
  // level returns to 0.
  Status Reset();

  void set_notice_handler(NoticeHandler handler) { notices_ = std::move(handler); }

  virtual std::string_view provider_name() const = 0;

 protected:
  Session() = default;

  void Notify(const EngineError& notice) const {
    if (notices_) notices_(notice);
  }

  // The outermost transaction in the engine's own way; by default the SQL
  // statements BEGIN, COMMIT and ROLLBACK through RunControl.
  virtual Status BeginOutermost();
  virtual Status CommitOutermost();
  virtual Status RollbackOutermost();
  // After a failed outermost commit or rollback: whether the engine still
  // has the transaction open (the level stays 1 then, so that the client can
  // roll back), or ended it (PostgreSQL rolls back a failed commit).
  virtual bool OutermostStillOpen() = 0;
  // Runs a statement that returns no rows (savepoint control).
  virtual Status RunControl(std::string_view sql) = 0;
  virtual Status Reconnect() = 0;

 private:
  int level_ = 0;
  NoticeHandler notices_;
};

// One provider: opens sessions from parsed connection strings.
class ZARVO_ENGINE_EXPORT Driver {
 public:
  virtual ~Driver() = default;
  virtual std::string_view name() const = 0;
  // `settings` still holds Provider=; user and password are the explicit
  // arguments of the opening call (empty when not given).
  virtual Result<std::unique_ptr<Session>> Open(const ConnectionString& settings, std::string_view user,
                                                std::string_view password) const = 0;
};

// The driver for a Provider= value (case-insensitive; a version suffix such
// as "MSDASQL.1" is ignored; empty means SQLite), or null when unknown.
ZARVO_ENGINE_EXPORT const Driver* FindDriver(std::string_view provider);

// Opens a session for a connection string in the platform's syntax. The
// provider comes from Provider= (SQLite when absent). A non-empty user or
// password overrides the string's User ID / Password. On failure the message
// names the provider and never contains the password.
ZARVO_ENGINE_EXPORT Result<std::unique_ptr<Session>> OpenSession(std::string_view connection_string,
                                                          std::string_view user = {},
                                                          std::string_view password = {});

}  // namespace zarvo::ado::engine
