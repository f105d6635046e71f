// Provider=MSDASQL (or ODBC) through the unixODBC driver manager.
//
// The connection string minus Provider= goes to SQLDriverConnect as it is
// (DSN=... or Driver={...};...), in ODBC syntax; User ID / Password given to
// the opening call become UID / PWD. Text travels as UTF-16 through the
// driver manager's wide calls, so no character depends on the process locale.
//
// Stored procedures use the ODBC escape {CALL name(args)}; whether the driver
// supports it is the driver's answer. Nested transactions are savepoints as
// for the other engines; the driver reports an error when its database has
// none. Whether rows stream is the driver's choice (psqlODBC reads a whole
// result unless UseDeclareFetch=1 is in the string).
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <utility>

#include "command_text.h"
#include "drivers.h"
#include "unicode.h"
#include "value_formats.h"

namespace zarvo::ado::engine {
namespace {

constexpr std::string_view kProvider = "ODBC";

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must be built with 2-byte SQLWCHAR");

std::u16string Wide(std::string_view utf8) { return Utf8ToUtf16(utf8); }
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE h) : type_(type), h_(h) {}
  Handle(Handle&& o) noexcept : type_(o.type_), h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Free();
      type_ = o.type_;
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { Free(); }
  SQLHANDLE get() const { return h_; }
  SQLSMALLINT type() const { return type_; }
  void Free() {
    if (h_ == SQL_NULL_HANDLE) return;
    if (type_ == SQL_HANDLE_DBC) SQLDisconnect(h_);
    SQLFreeHandle(type_, h_);
    h_ = nullptr;
  }

 private:
  SQLSMALLINT type_ = SQL_HANDLE_ENV;
  SQLHANDLE h_ = nullptr;
};

// Every diagnostic record of a handle, joined; the first carries the code.
EngineError Diagnostics(SQLSMALLINT type, SQLHANDLE h, std::string_view fallback) {
  EngineError error{0, "", ""};
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::u16string text(1024, u'\0');
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, h, i, state, &native, W(text), static_cast<SQLSMALLINT>(text.size()), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(length), text.size() - 1));
    if (i == 1) {
      error.native_code = static_cast<int>(native);
      error.sqlstate = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5));
    } else {
      error.message += "; ";
    }
    error.message += Utf16ToUtf8(text);
    while (!error.message.empty() && (error.message.back() == '\n' || error.message.back() == ' '))
      error.message.pop_back();
  }
  if (error.message.empty()) error.message = std::string(fallback);
  error.message = std::string(kProvider) + ": " + error.message;
  return error;
}

DataType TypeOf(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_INTEGER: return DataType::Integer;
    case SQL_BIGINT: return DataType::BigInt;
    case SQL_SMALLINT: return DataType::SmallInt;
    case SQL_TINYINT: return DataType::TinyInt;
    case SQL_REAL: return DataType::Single;
    case SQL_FLOAT: case SQL_DOUBLE: return DataType::Double;
    case SQL_BIT: return DataType::Boolean;
    case SQL_NUMERIC: case SQL_DECIMAL: return DataType::Numeric;
    case SQL_CHAR: case SQL_WCHAR: return DataType::WChar;
    case SQL_LONGVARCHAR: case SQL_WLONGVARCHAR: return DataType::LongVarWChar;
    case SQL_BINARY: return DataType::Binary;
    case SQL_VARBINARY: return DataType::VarBinary;
    case SQL_LONGVARBINARY: return DataType::LongVarBinary;
    case SQL_TYPE_DATE: case SQL_DATE: return DataType::DBDate;
    case SQL_TYPE_TIME: case SQL_TIME: return DataType::DBTime;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: return DataType::DBTimeStamp;
    case SQL_GUID: return DataType::GUID;
    default: return DataType::VarWChar;
  }
}

// The C type each column is read as.
enum class Read { Int, Real, Bool, Wide, Decimal, Bytes, Timestamp, Date, Time, Guid };

Read ReadFor(DataType type) {
  switch (type) {
    case DataType::Integer: case DataType::BigInt: case DataType::SmallInt: case DataType::TinyInt: return Read::Int;
    case DataType::Single: case DataType::Double: return Read::Real;
    case DataType::Boolean: return Read::Bool;
    case DataType::Numeric: return Read::Decimal;
    case DataType::Binary: case DataType::VarBinary: case DataType::LongVarBinary: return Read::Bytes;
    case DataType::DBDate: return Read::Date;
    case DataType::DBTime: return Read::Time;
    case DataType::DBTimeStamp: return Read::Timestamp;
    case DataType::GUID: return Read::Guid;
    default: return Read::Wide;
  }
}

struct Cell {
  bool null = true;
  std::int64_t i = 0;
  double d = 0;
  std::u16string wide;
  std::string narrow;
  std::vector<std::byte> bytes;
  Timestamp time;
};

// A connection shared by the session and its cursors.
struct OdbcLink {
  Handle env;
  Handle dbc;  // declared after env: freed before it
};

class OdbcCursor final : public Cursor {
 public:
  OdbcCursor(std::shared_ptr<OdbcLink> link, Handle stmt, SQLSMALLINT count) : link_(std::move(link)), stmt_(std::move(stmt)) {
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
      std::u16string name(256, u'\0');
      SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeColW(stmt_.get(), i, W(name), static_cast<SQLSMALLINT>(name.size()), &name_length, &sql_type, &size,
                      &digits, &nullable);
      name.resize(std::min<std::size_t>(static_cast<std::size_t>(name_length), name.size() - 1));
      ColumnInfo info{Utf16ToUtf8(name), TypeOf(sql_type), 0, nullable != SQL_NO_NULLS};
      info.defined_size = size == 0 || size > static_cast<SQLULEN>(kUnboundedSize) ? kUnboundedSize : static_cast<long>(size);
      columns_.push_back(std::move(info));
      reads_.push_back(ReadFor(columns_.back().type));
    }
    cells_.resize(columns_.size());
  }

  const std::vector<ColumnInfo>& columns() const override { return columns_; }

  Result<bool> Next() override {
    if (stmt_.get() == SQL_NULL_HANDLE) return false;
    SQLRETURN rc = SQLFetch(stmt_.get());
    if (rc == SQL_NO_DATA) {
      Close();
      return false;
    }
    if (!SQL_SUCCEEDED(rc)) {
      EngineError error = Diagnostics(SQL_HANDLE_STMT, stmt_.get(), "Fetching a row failed");
      Close();
      return error;
    }
    for (std::size_t c = 0; c < cells_.size(); ++c)
      if (auto failure = ReadCell(c)) {
        Close();
        return *failure;
      }
    return true;
  }

  FieldValue Field(std::size_t column) const override {
    const Cell& cell = cells_[column];
    if (cell.null) return FieldValue::Null();
    switch (reads_[column]) {
      case Read::Int: return FieldValue::Int(cell.i);
      case Read::Real: return FieldValue::Real(cell.d);
      case Read::Bool: return FieldValue::Bool(cell.i != 0);
      case Read::Decimal: return FieldValue::DecimalText(cell.narrow);
      case Read::Guid: return FieldValue::Text(cell.narrow);
      case Read::Bytes: return FieldValue::Bytes(cell.bytes);
      case Read::Timestamp: case Read::Date: case Read::Time: return FieldValue::Time(cell.time);
      case Read::Wide: break;
    }
    return FieldValue::Wide(cell.wide);
  }

  void Close() override { stmt_.Free(); }

 private:
  // Reads a variable-length value in pieces; `unit` is the character size.
  template <class Buffer>
  std::optional<EngineError> ReadLong(SQLUSMALLINT col, SQLSMALLINT c_type, Buffer& out, std::size_t unit, bool& null) {
    using Char = typename Buffer::value_type;
    out.clear();
    std::size_t chunk = 4096;
    for (;;) {
      std::size_t old = out.size();
      out.resize(old + chunk);
      SQLLEN indicator = 0;
      std::size_t terminator = c_type == SQL_C_BINARY ? 0 : 1;
      SQLRETURN rc = SQLGetData(stmt_.get(), col, c_type, out.data() + old, static_cast<SQLLEN>(chunk * sizeof(Char)), &indicator);
      if (rc == SQL_NO_DATA) {
        out.resize(old);
        return std::nullopt;
      }
      if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_STMT, stmt_.get(), "Reading a value failed");
      if (indicator == SQL_NULL_DATA) {
        null = true;
        out.clear();
        return std::nullopt;
      }
      // Truncated: the driver filled the piece (leaving room for its
      // terminator) and says more remains, or cannot say how much.
      bool truncated = rc == SQL_SUCCESS_WITH_INFO &&
                       (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) / unit > chunk - terminator);
      if (!truncated) {
        out.resize(old + static_cast<std::size_t>(indicator) / unit);
        return std::nullopt;
      }
      out.resize(old + chunk - terminator);  // the piece filled the buffer up to its terminator
      chunk *= 2;
    }
  }

  std::optional<EngineError> ReadCell(std::size_t c) {
    Cell& cell = cells_[c];
    auto col = static_cast<SQLUSMALLINT>(c + 1);
    SQLLEN indicator = 0;
    SQLRETURN rc = SQL_SUCCESS;
    cell.null = false;
    switch (reads_[c]) {
      case Read::Int: case Read::Bool: {
        SQLBIGINT v = 0;
        rc = SQLGetData(stmt_.get(), col, SQL_C_SBIGINT, &v, 0, &indicator);
        cell.i = v;
        break;
      }
      case Read::Real:
        rc = SQLGetData(stmt_.get(), col, SQL_C_DOUBLE, &cell.d, 0, &indicator);
        break;
      case Read::Timestamp: case Read::Date: case Read::Time: {
        SQL_TIMESTAMP_STRUCT t{};
        if (reads_[c] == Read::Time) {
          SQL_TIME_STRUCT tt{};
          rc = SQLGetData(stmt_.get(), col, SQL_C_TYPE_TIME, &tt, sizeof tt, &indicator);
          t.hour = tt.hour; t.minute = tt.minute; t.second = tt.second;
        } else {
          rc = SQLGetData(stmt_.get(), col, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicator);
        }
        cell.time = {t.year, t.month, t.day, t.hour, t.minute, t.second, static_cast<std::uint32_t>(t.fraction)};
        break;
      }
      case Read::Decimal: case Read::Guid: {
        bool null = false;
        if (auto e = ReadLong(col, SQL_C_CHAR, cell.narrow, 1, null)) return e;
        cell.null = null;
        if (!null && reads_[c] == Read::Guid)
          if (auto g = GuidFromText(cell.narrow)) cell.narrow = std::move(*g);
        return std::nullopt;
      }
      case Read::Bytes: {
        bool null = false;
        if (auto e = ReadLong(col, SQL_C_BINARY, cell.bytes, 1, null)) return e;
        cell.null = null;
        return std::nullopt;
      }
      case Read::Wide: {
        bool null = false;
        if (auto e = ReadLong(col, SQL_C_WCHAR, cell.wide, sizeof(char16_t), null)) return e;
        cell.null = null;
        return std::nullopt;
      }
    }
    if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_STMT, stmt_.get(), "Reading a value failed");
    cell.null = indicator == SQL_NULL_DATA;
    return std::nullopt;
  }

  std::shared_ptr<OdbcLink> link_;  // declared first: outlives the statement
  Handle stmt_;
  std::vector<ColumnInfo> columns_;
  std::vector<Read> reads_;
  std::vector<Cell> cells_;
};

Result<std::shared_ptr<OdbcLink>> Connect(const std::string& odbc_string) {
  auto link = std::make_shared<OdbcLink>();
  SQLHANDLE env = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    return ProviderError(kProvider, "The ODBC driver manager could not allocate an environment");
  link->env = Handle(SQL_HANDLE_ENV, env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
    return Diagnostics(SQL_HANDLE_ENV, env, "The ODBC driver manager could not allocate a connection");
  std::u16string in = Wide(odbc_string);
  std::u16string out(1024, u'\0');
  SQLSMALLINT out_length = 0;
  SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, W(in), static_cast<SQLSMALLINT>(in.size()), W(out),
                                   static_cast<SQLSMALLINT>(out.size()), &out_length, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    EngineError error = Diagnostics(SQL_HANDLE_DBC, dbc, "Connecting failed");
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return error;
  }
  link->dbc = Handle(SQL_HANDLE_DBC, dbc);
  return link;
}

class OdbcSession final : public Session {
 public:
  OdbcSession(std::shared_ptr<OdbcLink> link, std::string odbc_string)
      : link_(std::move(link)), odbc_string_(std::move(odbc_string)) {}

  Result<Execution> Execute(std::string_view command, CommandType type) override {
    std::string sql;
    if (type == CommandType::Table) {
      auto query = TableQuery(kProvider, command);
      if (!query) return query.error();
      sql = std::move(query.value());
    } else if (type == CommandType::StoredProcedure) {
      std::string_view trimmed = command;
      while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
      if (!trimmed.empty() && trimmed.front() == '{') {
        sql = std::string(trimmed);  // already an escape
      } else {
        auto call = ParseProcedureCall(command);
        if (!call) return ProviderError(kProvider, call.error().message);
        sql = "{CALL " + call.value().name + "(" + call.value().arguments + ")}";
      }
    } else {
      sql = std::string(command);
    }
    return Run(sql);
  }

  bool IsAlive() override {
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = SQLGetConnectAttr(link_->dbc.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return !SQL_SUCCEEDED(rc) || dead != SQL_CD_TRUE;
  }
  std::string_view provider_name() const override { return kProvider; }

 protected:
  Status BeginOutermost() override { return SetAutocommit(false); }
  Status CommitOutermost() override { return EndTransaction(SQL_COMMIT); }
  bool OutermostStillOpen() override { return true; }
  Status RollbackOutermost() override { return EndTransaction(SQL_ROLLBACK); }

  Status RunControl(std::string_view sql) override {
    auto result = Run(std::string(sql));
    if (!result) return result.error();
    return Ok();
  }

  Status Reconnect() override {
    auto link = Connect(odbc_string_);
    if (!link) return link.error();
    link_ = std::move(link.value());
    return Ok();
  }

 private:
  Status SetAutocommit(bool on) {
    SQLRETURN rc = SQLSetConnectAttr(link_->dbc.get(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_DBC, link_->dbc.get(), "Changing autocommit failed");
    return Ok();
  }

  // On failure autocommit stays off: switching it on would commit whatever
  // the failed rollback left behind. The transaction stays open for the
  // client to roll back (or reset the session).
  Status EndTransaction(SQLSMALLINT how) {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, link_->dbc.get(), how);
    if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_DBC, link_->dbc.get(), "Ending the transaction failed");
    return SetAutocommit(true);
  }

  void ReportInfo(SQLHANDLE stmt) {
    EngineError info = Diagnostics(SQL_HANDLE_STMT, stmt, "");
    if (info.message.size() > kProvider.size() + 2) Notify(info);
  }

  Result<Execution> Run(const std::string& sql) {
    SQLHANDLE raw = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, link_->dbc.get(), &raw)))
      return Diagnostics(SQL_HANDLE_DBC, link_->dbc.get(), "Allocating a statement failed");
    Handle stmt(SQL_HANDLE_STMT, raw);
    std::u16string text = Wide(sql);
    SQLRETURN rc = SQLExecDirectW(raw, W(text), static_cast<SQLINTEGER>(text.size()));
    Execution out;
    if (rc == SQL_NO_DATA) {  // a searched UPDATE/DELETE that touched nothing
      out.rows_affected = 0;
      return out;
    }
    if (!SQL_SUCCEEDED(rc)) return Diagnostics(SQL_HANDLE_STMT, raw, "Executing the statement failed");
    if (rc == SQL_SUCCESS_WITH_INFO) ReportInfo(raw);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(raw, &columns);
    if (columns > 0) {
      out.cursor = std::make_unique<OdbcCursor>(link_, std::move(stmt), columns);
      return out;
    }
    SQLLEN rows = -1;
    if (SQL_SUCCEEDED(SQLRowCount(raw, &rows))) out.rows_affected = rows;
    return out;
  }

  std::shared_ptr<OdbcLink> link_;
  std::string odbc_string_;
};

class OdbcDriverImpl final : public Driver {
 public:
  std::string_view name() const override { return kProvider; }

  Result<std::unique_ptr<Session>> Open(const ConnectionString& settings, std::string_view user,
                                        std::string_view password) const override {
    ConnectionString odbc;
    for (const auto& e : settings.entries()) {
      if (IsGenericKey(e.key)) continue;
      // The platform's names for the account keys, in ODBC's spelling.
      if (EqualsIgnoreCase(e.key, "User ID")) odbc.Set("UID", e.value);
      else if (EqualsIgnoreCase(e.key, "Password")) odbc.Set("PWD", e.value);
      else odbc.Set(e.key, e.value);
    }
    if (!odbc.Contains("DSN") && !odbc.Contains("Driver") && !odbc.Contains("FILEDSN"))
      return ProviderError(kProvider, "The connection string names neither a DSN nor a Driver");
    if (!user.empty()) odbc.Set("UID", user);
    if (!password.empty()) odbc.Set("PWD", password);
    std::string text = odbc.ToOdbcString();
    auto link = Connect(text);
    if (!link) return link.error();
    return std::unique_ptr<Session>(std::make_unique<OdbcSession>(std::move(link.value()), std::move(text)));
  }
};

}  // namespace

const Driver& OdbcDriver() {
  static const OdbcDriverImpl driver;
  return driver;
}

}  // namespace zarvo::ado::engine
