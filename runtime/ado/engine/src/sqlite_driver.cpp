// Provider=SQLite: the embedded engine.
//
// Keys: Data Source (the file, or ":memory:"), Mode (Read, Write, ReadWrite,
// Share ... flags, or ReadWriteCreate to create a missing file; the
// platform's numeric ConnectModeEnum values work too). User ID and Password
// are accepted and ignored: SQLite has no accounts. Any other key is an error.
// A missing file is an error unless Mode=ReadWriteCreate asks for it, as the
// platform's file-based providers do: a typo in a path must not quietly
// produce an empty database.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>

#include "command_text.h"
#include "drivers.h"
#include "value_formats.h"

namespace zarvo::ado::engine {
namespace {

// Provider name reported in every error this driver raises and returned by provider_name; it also
// goes to TableQuery when a Table command is turned into SQL.
constexpr std::string_view kProvider = "SQLite";

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// As the StmtHandle deleter it finalizes a statement on every early return in RunStatements and
// whenever a cursor resets its handle.
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
// Shared by the session and its cursors: sqlite3_close_v2 waits for the last
// statement, and the pointer for the last holder.
using DbHandle = std::shared_ptr<sqlite3>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

EngineError ErrorOf(sqlite3* db, int code) {
  return ProviderError(kProvider, db ? sqlite3_errmsg(db) : sqlite3_errstr(code),
                       db ? sqlite3_extended_errcode(db) : code);
}

// Each character goes through unsigned char before toupper, because passing a negative char is
// undefined.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The match is case-sensitive, so ColumnFromDeclaration is handed upper-cased text.
bool Has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Reads the first number after '(': "VARCHAR(40)" gives 40 and "NUMERIC(10,2)" gives 10. "TEXT",
// "CHAR(x)", "CHAR( 40)" and "CHAR(-5)" give 0, which the caller reads as no length.
long DeclaredLength(const std::string& decl) {
  auto open = decl.find('(');
  if (open == std::string::npos) return 0;
  long n = 0;
  auto [p, ec] = std::from_chars(decl.data() + open + 1, decl.data() + decl.size(), n);
  return ec == std::errc() && n > 0 ? n : 0;
}

// The platform type a declared column type names. SQLite stores values by
// their own class, so the declaration is the only static type there is.
ColumnInfo ColumnFromDeclaration(const std::string& decl_upper) {
  const std::string& d = decl_upper;
  // The first match wins, so order matters. BIGINT and SMALLINT come before the plain INT test,
  // and DATETIME/TIMESTAMP come before DATE and TIME, because each longer name contains a shorter
  // one.
  if (Has(d, "BOOL")) return {"", DataType::Boolean, 2};
  if (Has(d, "BIGINT") || Has(d, "INT8")) return {"", DataType::BigInt, 8};
  if (Has(d, "SMALLINT") || Has(d, "INT2")) return {"", DataType::SmallInt, 2};
  if (Has(d, "TINYINT")) return {"", DataType::TinyInt, 1};
  // Any other declaration containing INT lands here, e.g. "MEDIUMINT" or "INTEGER".
  if (Has(d, "INT")) return {"", DataType::Integer, 4};
  if (Has(d, "GUID") || Has(d, "UUID") || Has(d, "UNIQUEIDENTIFIER")) return {"", DataType::GUID, 16};
  // "VARCHAR(40)" becomes VarWChar of size 40. "TEXT" or "NVARCHAR" without a length becomes
  // LongVarWChar of unbounded size.
  if (Has(d, "CHAR") || Has(d, "CLOB") || Has(d, "TEXT")) {
    long n = DeclaredLength(d);
    return n > 0 ? ColumnInfo{"", DataType::VarWChar, n} : ColumnInfo{"", DataType::LongVarWChar, kUnboundedSize};
  }
  if (Has(d, "BLOB") || Has(d, "BINARY")) return {"", DataType::LongVarBinary, kUnboundedSize};
  if (Has(d, "REAL") || Has(d, "FLOA") || Has(d, "DOUB")) return {"", DataType::Double, 8};
  if (Has(d, "MONEY") || Has(d, "CURRENCY")) return {"", DataType::Currency, 8};
  // Must precede the DATE and TIME tests: "DATETIME" contains both, and "TIMESTAMP" contains
  // "TIME".
  if (Has(d, "DATETIME") || Has(d, "TIMESTAMP")) return {"", DataType::DBTimeStamp, 16};
  if (Has(d, "DATE")) return {"", DataType::DBDate, 6};
  if (Has(d, "TIME")) return {"", DataType::DBTime, 6};
  if (Has(d, "NUMERIC") || Has(d, "DECIMAL")) return {"", DataType::Numeric, 19};
  return {"", DataType::VarWChar, kUnboundedSize};
}

// Expression columns have no declaration: the first row's storage class
// stands in for it.
ColumnInfo ColumnFromStorage(int storage) {
  // If the statement produced no row, the constructor passes SQLITE_NULL, so an expression column
  // of an empty result is typed as unbounded VarWChar, as text is.
  switch (storage) {
    case SQLITE_INTEGER: return {"", DataType::BigInt, 8};
    case SQLITE_FLOAT: return {"", DataType::Double, 8};
    case SQLITE_BLOB: return {"", DataType::LongVarBinary, kUnboundedSize};
    default: return {"", DataType::VarWChar, kUnboundedSize};
  }
}

// Receives a statement that RunStatements has already stepped once; has_row tells whether that
// step yielded a row. Column metadata is read from the prepared statement. If there is no row, the
// statement is finalized at once and Next only ever returns false.
class SqliteCursor final : public Cursor {
 public:
  SqliteCursor(DbHandle db, StmtHandle stmt, bool has_row) : db_(std::move(db)), stmt_(std::move(stmt)), pending_(has_row) {
    sqlite3_stmt* s = stmt_.get();
    int n = sqlite3_column_count(s);
    columns_.reserve(static_cast<std::size_t>(n));
    scratch_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const char* decl = sqlite3_column_decltype(s, i);
      ColumnInfo info = decl && *decl ? ColumnFromDeclaration(Upper(decl))
                                      : ColumnFromStorage(has_row ? sqlite3_column_type(s, i) : SQLITE_NULL);
      const char* name = sqlite3_column_name(s, i);
      info.name = name ? name : "";
      columns_.push_back(std::move(info));
    }
    if (!has_row) stmt_.reset();
  }

  const std::vector<ColumnInfo>& columns() const override { return columns_; }

  // With a pending first row, the first call returns it without stepping again; later calls step.
  // Once the rows run out, or a step fails, the statement is finalized. Every later call then
  // returns false without touching SQLite.
  Result<bool> Next() override {
    if (pending_) {
      pending_ = false;
      on_row_ = true;
      return true;
    }
    if (!stmt_) return on_row_ = false;
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return on_row_ = true;
    on_row_ = false;
    stmt_.reset();
    if (rc == SQLITE_DONE) return false;
    return ErrorOf(db_.get(), rc);
  }

  // Conversion follows each value's own storage class in the current row; the declared type only
  // refines it. An integer 5 in a BOOL column becomes Bool(true). A float in an INT column stays
  // Real. Text in a DATE column that fails to parse is returned as plain text.
  FieldValue Field(std::size_t column) const override {
    sqlite3_stmt* s = stmt_.get();
    int i = static_cast<int>(column);
    DataType type = columns_[column].type;
    switch (sqlite3_column_type(s, i)) {
      case SQLITE_NULL:
        return FieldValue::Null();
      case SQLITE_INTEGER: {
        auto v = sqlite3_column_int64(s, i);
        return type == DataType::Boolean ? FieldValue::Bool(v != 0) : FieldValue::Int(v);
      }
      case SQLITE_FLOAT:
        return FieldValue::Real(sqlite3_column_double(s, i));
      case SQLITE_BLOB: {
        auto* p = static_cast<const std::byte*>(sqlite3_column_blob(s, i));
        std::span<const std::byte> bytes(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        if (type == DataType::GUID)
          if (auto guid = GuidFromBytes(bytes)) return Keep(column, std::move(*guid));
        return FieldValue::Bytes(bytes);
      }
      default: {
        // sqlite3_column_bytes is called after sqlite3_column_text, so it gives the byte length of
        // the UTF-8 text just fetched.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        std::string_view text(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
        std::optional<Timestamp> time;
        if (type == DataType::DBTimeStamp) time = ParseIsoTimestamp(text);
        else if (type == DataType::DBDate) time = ParseIsoDate(text);
        else if (type == DataType::DBTime) time = ParseIsoTime(text);
        if (time) return FieldValue::Time(*time);
        if (type == DataType::GUID)
          if (auto guid = GuidFromText(text)) return Keep(column, std::move(*guid));
        return FieldValue::Text(text);
      }
    }
  }

  // Finalizes the statement early. The connection reference stays until the cursor itself is
  // destroyed.
  void Close() override {
    pending_ = on_row_ = false;
    stmt_.reset();
  }

 private:
  // Stores the converted GUID text in the cursor, so the returned Text value has a string that
  // lasts until the same column is converted again.
  FieldValue Keep(std::size_t column, std::string text) const {
    scratch_[column] = std::move(text);
    return FieldValue::Text(scratch_[column]);
  }

  DbHandle db_;  // declared first: outlives the statement
  StmtHandle stmt_;
  std::vector<ColumnInfo> columns_;
  // Mutable because Field is const but still writes converted text here.
  mutable std::vector<std::string> scratch_;
  // True while the row found by RunStatements' first step has not yet been handed out by Next.
  bool pending_;
  bool on_row_ = false;
};

// True for null, empty, or text of only whitespace and semicolons. "  ;\n" passes; "; SELECT 1"
// does not.
bool IsBlankTail(const char* tail) {
  for (; tail && *tail; ++tail)
    if (!std::isspace(static_cast<unsigned char>(*tail)) && *tail != ';') return false;
  return true;
}

// Only statements without result columns reach this test. A WITH here therefore heads an INSERT,
// UPDATE or DELETE; a CREATE or DROP is not counted.
bool ChangesRows(sqlite3_stmt* stmt) {
  std::string_view sql = sqlite3_sql(stmt);
  while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) sql.remove_prefix(1);
  for (std::string_view verb : {"INSERT", "UPDATE", "DELETE", "REPLACE", "WITH"})
    if (sql.size() >= verb.size() && EqualsIgnoreCase(sql.substr(0, verb.size()), verb)) return true;
  return false;
}

// The first word of each statement of `sql` (split at ';' outside quotes
// and comments), upper-cased. Approximate by design: it only decides whether
// a command may run as a unit, and any doubt leaves the command as it is.
std::vector<std::string> StatementLeadingWords(std::string_view sql) {
  std::vector<std::string> words;
  bool at_start = true;
  for (std::size_t i = 0; i < sql.size();) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      char close = c == '[' ? ']' : c;
      std::size_t end = sql.find(close, i + 1);
      i = end == std::string_view::npos ? sql.size() : end + 1;
      at_start = false;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == ';') {
      at_start = true;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (at_start) {
      std::size_t end = i;
      while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) ++end;
      // The max makes a non-word character still count as a one-character word, and i always
      // advances.
      words.push_back(Upper(sql.substr(i, std::max(end, i + 1) - i)));
      i = std::max(end, i + 1);
      at_start = false;
    } else {
      ++i;
    }
  }
  return words;
}

// END is SQLite's synonym for COMMIT. Any of these words keeps Run from wrapping the command in
// its own savepoint, which would nest within or clash with the command's control.
bool IsTransactionControl(const std::string& word) {
  for (std::string_view w : {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"})
    if (word == w) return true;
  return false;
}

struct OpenSettings {
  std::string path;
  // Read-write without create, so a missing file is refused unless Mode=ReadWriteCreate adds
  // SQLITE_OPEN_CREATE.
  int flags = SQLITE_OPEN_READWRITE;
};

class SqliteSession final : public Session {
 public:
  SqliteSession(DbHandle db, OpenSettings settings) : db_(std::move(db)), settings_(std::move(settings)) {}

  // The existence check runs first so a missing file gets the explanatory message. The error_code
  // overload keeps filesystem errors from throwing; such an error makes exists return false, and
  // it is reported as a missing file.
  static Result<DbHandle> Connect(const OpenSettings& settings) {
    if (settings.path != ":memory:" && !(settings.flags & SQLITE_OPEN_CREATE)) {
      std::error_code ec;
      if (!std::filesystem::exists(settings.path, ec))
        return ProviderError(kProvider,
                             "The database file '" + settings.path +
                                 "' does not exist (add Mode=ReadWriteCreate to the connection string to create it)",
                             SQLITE_CANTOPEN);
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(settings.path.c_str(), &raw, settings.flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // Wrapped before rc is checked: sqlite3_open_v2 can hand back a handle even when it fails. The
    // handle is then closed when this function returns the error.
    DbHandle db(raw, DbCloser{});
    if (rc != SQLITE_OK)
      return ProviderError(kProvider, "Cannot open '" + settings.path + "': " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)),
                           rc);
    sqlite3_extended_result_codes(raw, 1);
    // A locked database is retried for up to 5000 milliseconds before a step reports SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 5000);
    return db;
  }

  Result<Execution> Execute(std::string_view command, CommandType type) override {
    if (type == CommandType::StoredProcedure)
      return EngineError{SQLITE_ERROR, "", "SQLite has no stored procedures"};
    if (type == CommandType::Table) {
      auto sql = TableQuery(kProvider, command);
      if (!sql) return sql.error();
      return Run(sql.value());
    }
    return Run(command);
  }

  // Returns true without checking the connection.
  bool IsAlive() override { return true; }

 protected:
  // sqlite3_get_autocommit is zero while a transaction is open. If COMMIT fails with SQLITE_BUSY,
  // the transaction stays open, this returns true, and CommitTransaction keeps the level at 1 for
  // a retry.
  bool OutermostStillOpen() override { return !sqlite3_get_autocommit(db_.get()); }

 public:
  std::string_view provider_name() const override { return kProvider; }

 protected:

  // Transaction control arrives as one statement, so Run never wraps it in the zarvo_command
  // savepoint. Any cursor in the result is dropped.
  Status RunControl(std::string_view sql) override {
    auto result = Run(sql);
    if (!result) return result.error();
    return Ok();
  }

  // On failure db_ is unchanged. On success, cursors still holding the old connection keep it
  // alive until they are destroyed.
  Status Reconnect() override {
    auto db = Connect(settings_);
    if (!db) return db.error();
    db_ = std::move(db.value());
    return Ok();
  }

 private:
  // Runs the statements of `sql` in order. A statement that returns rows must
  // be the last: its cursor is the result.
  // A command of several statements runs as a unit, as PostgreSQL runs one
  // query string: when a statement fails, the earlier ones are undone rather
  // than left half-done. A command that steers transactions itself, or runs
  // inside the client's transaction, is run as it is.
  Result<Execution> Run(std::string_view sql) {
    sqlite3* db = db_.get();
    auto words = StatementLeadingWords(sql);
    // "INSERT ...; INSERT ..." outside a transaction runs as a unit. The same text after
    // BeginTransaction, when autocommit is off, or any text containing COMMIT, runs as it is.
    bool as_unit = words.size() > 1 && sqlite3_get_autocommit(db) &&
                   std::none_of(words.begin(), words.end(), IsTransactionControl);
    if (!as_unit) return RunStatements(sql);
    // Outside a transaction, a SAVEPOINT opens one, so the whole command commits or rolls back
    // together.
    if (int rc = sqlite3_exec(db, "SAVEPOINT zarvo_command", nullptr, nullptr, nullptr); rc != SQLITE_OK)
      return ErrorOf(db, rc);
    auto result = RunStatements(sql);
    if (!result) {
      // ROLLBACK TO undoes the work but leaves the savepoint open. The RELEASE after it ends the
      // transaction and returns the connection to autocommit.
      sqlite3_exec(db, "ROLLBACK TO zarvo_command", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "RELEASE zarvo_command", nullptr, nullptr, nullptr);
      return result;
    }
    // Releasing the outermost savepoint commits, which can itself fail, e.g. on SQLITE_BUSY. The
    // work is then undone rather than left in an open transaction.
    if (int rc = sqlite3_exec(db, "RELEASE zarvo_command", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      EngineError error = ErrorOf(db, rc);
      sqlite3_exec(db, "ROLLBACK TO zarvo_command", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "RELEASE zarvo_command", nullptr, nullptr, nullptr);
      return error;
    }
    return result;
  }

  // Prepares one statement at a time from `next`; the tail pointer marks where the following one
  // starts. "INSERT two rows; CREATE TABLE ...; UPDATE three rows" yields rows_affected 5: CREATE
  // changes no rows and is not counted. Without any row-changing statement, rows_affected keeps
  // Execution's default.
  Result<Execution> RunStatements(std::string_view sql) {
    sqlite3* db = db_.get();
    Execution out;
    bool counted = false;
    const char* next = sql.data();
    const char* end = sql.data() + sql.size();
    while (next < end) {
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      // The byte count is passed, so the string_view need not end in a NUL.
      int rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &raw, &tail);
      StmtHandle stmt(raw);
      if (rc != SQLITE_OK) return ErrorOf(db, rc);
      next = tail;
      // A null statement with SQLITE_OK means only whitespace or a comment was consumed.
      if (!stmt) continue;  // blanks or a comment
      if (sqlite3_column_count(raw) > 0) {
        // The rest is copied into a std::string to get the NUL-terminated text IsBlankTail reads.
        // "SELECT 1; UPDATE t ..." is rejected; "SELECT 1;  " is accepted.
        if (!IsBlankTail(std::string(tail, end).c_str()))
          return ProviderError(kProvider, "Only the last statement of a command may return rows", SQLITE_MISUSE);
        // The first step happens here so that errors surface from Execute and the cursor learns
        // whether a row exists.
        rc = sqlite3_step(raw);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return ErrorOf(db, rc);
        out.cursor = std::make_unique<SqliteCursor>(db_, std::move(stmt), rc == SQLITE_ROW);
        return out;
      }
      auto before = sqlite3_total_changes64(db);
      while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) return ErrorOf(db, rc);
      if (ChangesRows(raw)) {
        out.rows_affected = (counted ? out.rows_affected : 0) + (sqlite3_total_changes64(db) - before);
        counted = true;
      }
    }
    return out;
  }

  DbHandle db_;
  OpenSettings settings_;
};

// Numeric modes: "1" and "17" give 1 in the low bits, hence read-only; "3" and "16" give
// read-write. Named modes split at '|' and are trimmed. The last Read or ReadWriteCreate wins, and
// the other known names change nothing. An empty Mode leaves read-write.
Result<int> ParseMode(std::string_view mode, const ConnectionString& settings) {
  int flags = SQLITE_OPEN_READWRITE;
  if (!mode.empty() && std::all_of(mode.begin(), mode.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // Only the two lowest bits count, and the last two digits decide them (100
    // is a multiple of 4): a number of any length is read without overflow.
    int v = mode.back() - '0';
    if (mode.size() > 1) v += 10 * (mode[mode.size() - 2] - '0');
    return (v & 3) == 1 ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  }
  std::size_t start = 0;
  // Using <= lets an empty final token after a trailing '|' be checked; it is accepted as blank.
  while (start <= mode.size()) {
    std::size_t bar = mode.find('|', start);
    std::string_view token = mode.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (EqualsIgnoreCase(token, "Read")) {
      flags = SQLITE_OPEN_READONLY;
    } else if (EqualsIgnoreCase(token, "ReadWriteCreate")) {
      flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else if (!(token.empty() || EqualsIgnoreCase(token, "Write") || EqualsIgnoreCase(token, "ReadWrite") ||
                 EqualsIgnoreCase(token, "Unknown") || EqualsIgnoreCase(token, "Share Deny None") ||
                 EqualsIgnoreCase(token, "Share Deny Read") || EqualsIgnoreCase(token, "Share Deny Write") ||
                 EqualsIgnoreCase(token, "Share Exclusive"))) {
      return ProviderError(kProvider, "Unknown Mode " + settings.ForMessage("Mode", token) +
                                          ": use Read, ReadWrite or ReadWriteCreate");
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return flags;
}

class SqliteDriverImpl final : public Driver {
 public:
  std::string_view name() const override { return kProvider; }

  // User and password are ignored. Keys are validated before Data Source and Mode are read, so an
  // unknown key fails before any file is touched. The settings passed to Connect are kept in the
  // session for Reconnect.
  Result<std::unique_ptr<Session>> Open(const ConnectionString& settings, std::string_view, std::string_view) const override {
    OpenSettings open;
    for (const auto& e : settings.entries()) {
      if (IsGenericKey(e.key) || EqualsIgnoreCase(e.key, "Data Source") || EqualsIgnoreCase(e.key, "Mode") ||
          EqualsIgnoreCase(e.key, "User ID") || EqualsIgnoreCase(e.key, "UID") || ConnectionString::IsPasswordKey(e.key))
        continue;
      return ProviderError(kProvider, "Unknown connection string key " + settings.ForMessage(e, e.key));
    }
    open.path = settings.Get("Data Source").value_or("");
    if (open.path.empty()) return ProviderError(kProvider, "The connection string has no Data Source (the database file)");
    if (auto mode = settings.Get("Mode")) {
      auto flags = ParseMode(*mode, settings);
      if (!flags) return flags.error();
      open.flags = flags.value();
    }
    auto db = SqliteSession::Connect(open);
    if (!db) return db.error();
    return std::unique_ptr<Session>(std::make_unique<SqliteSession>(std::move(db.value()), std::move(open)));
  }
};

}  // namespace

const Driver& SqliteDriver() {
  // Built once on first call; the language serializes that initialization, and every caller gets
  // the same driver.
  static const SqliteDriverImpl driver;
  return driver;
}

}  // namespace zarvo::ado::engine
