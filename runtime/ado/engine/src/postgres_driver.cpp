// Provider=PostgreSQL through libpq.
//
// Keys: Host / Server / Data Source, Port, Database / Initial Catalog,
// User ID / UID / User, Password / PWD, Connect Timeout; any other key that
// is a libpq connection keyword (sslmode, options, ...) is passed through;
// anything else is an error. Text travels as UTF-8 and dates in ISO form
// whatever the server's defaults.
//
// Rows stream in libpq's single-row mode: the session holds one row at a
// time. The wire carries one command at a time, so executing again while an
// earlier cursor is still reading first reads that cursor's remaining rows
// into memory; closing the session cancels a query still producing rows.
//
// Stored procedures: the name is looked up in pg_proc. A procedure runs as
// CALL name(args); a function as SELECT * FROM name(args), which turns a
// set-returning function's rows into the cursor's rows.
#include <libpq-fe.h>

#include <charconv>
#include <deque>
#include <cstring>
#include <set>

#include "command_text.h"
#include "drivers.h"
#include "value_formats.h"

namespace zarvo::ado::engine {
namespace {

constexpr std::string_view kProvider = "PostgreSQL";

// libpq type oids (pg_type.dat); stable across server versions.
enum Oid_ : Oid {
  kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
  kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
  kTimestamp = 1114, kTimestampTz = 1184, kTimeTz = 1266, kNumeric = 1700, kUuid = 2950,
};

enum class Decode { Int, Real, Bool, Text, Decimal, Bytes, Timestamp, Date, Time, Guid };

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultDeleter>;

std::string TrimMessage(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

EngineError ErrorOf(const PGresult* r, PGconn* conn) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  // The server's own sentence, on one line (the full text adds a LINE/caret
  // excerpt meant for a terminal); DETAIL when there is one.
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const char* detail = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL) : nullptr;
  std::string message = primary ? primary : (r ? TrimMessage(PQresultErrorMessage(r)) : "");
  if (primary && detail) message += std::string(" (") + detail + ")";
  if (message.empty()) message = TrimMessage(PQerrorMessage(conn));
  // libpq prefixes the severity ("ERROR:  "); the severity is not the message.
  for (std::string_view prefix : {"ERROR:  ", "FATAL:  "})
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
  return ProviderError(kProvider, message.empty() ? "Unknown server failure" : message, 0, state ? state : "");
}

EngineError ConnectionError(PGconn* conn) { return ProviderError(kProvider, TrimMessage(PQerrorMessage(conn))); }

class PgCursor;

// The connection, shared by the session and its cursors.
struct PgLink {
  PGconn* conn = nullptr;
  PgCursor* active = nullptr;  // the cursor whose rows are on the wire
  std::function<void(const EngineError&)> on_notice;
  ~PgLink() { PQfinish(conn); }
};

std::pair<DataType, long> ColumnType(Oid type, int mod) {
  switch (type) {
    case kBool: return {DataType::Boolean, 2};
    case kInt2: return {DataType::SmallInt, 2};
    case kInt4: return {DataType::Integer, 4};
    case kInt8: case kOid: return {DataType::BigInt, 8};
    case kFloat4: return {DataType::Single, 4};
    case kFloat8: return {DataType::Double, 8};
    case kNumeric: return {DataType::Numeric, mod >= 4 ? ((mod - 4) >> 16) & 0xffff : 0};
    case kBytea: return {DataType::LongVarBinary, kUnboundedSize};
    case kBpchar: return {DataType::WChar, mod >= 4 ? mod - 4 : 1};
    case kVarchar: return {DataType::VarWChar, mod >= 4 ? mod - 4 : kUnboundedSize};
    case kText: return {DataType::LongVarWChar, kUnboundedSize};
    case kChar: return {DataType::WChar, 1};
    case kName: return {DataType::VarWChar, 63};
    case kDate: return {DataType::DBDate, 6};
    case kTime: case kTimeTz: return {DataType::DBTime, 6};
    case kTimestamp: case kTimestampTz: return {DataType::DBTimeStamp, 16};
    case kUuid: return {DataType::GUID, 16};
    default: return {DataType::VarWChar, kUnboundedSize};
  }
}

Decode DecodeFor(DataType type) {
  switch (type) {
    case DataType::Boolean: return Decode::Bool;
    case DataType::SmallInt: case DataType::Integer: case DataType::BigInt: return Decode::Int;
    case DataType::Single: case DataType::Double: return Decode::Real;
    case DataType::Numeric: return Decode::Decimal;
    case DataType::LongVarBinary: return Decode::Bytes;
    case DataType::DBDate: return Decode::Date;
    case DataType::DBTime: return Decode::Time;
    case DataType::DBTimeStamp: return Decode::Timestamp;
    case DataType::GUID: return Decode::Guid;
    default: return Decode::Text;
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Reads the remaining results of the command on the wire; answers the first
// failure among them. Leaves the connection ready for the next command.
std::optional<EngineError> Drain(PGconn* conn) {
  std::optional<EngineError> failure;
  while (ResultHandle r{PQgetResult(conn)}) {
    ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_FATAL_ERROR && !failure) failure = ErrorOf(r.get(), conn);
    if (status == PGRES_COPY_IN) PQputCopyEnd(conn, "COPY FROM STDIN is not supported");
    if (status == PGRES_COPY_OUT) {
      char* buffer = nullptr;
      while (PQgetCopyData(conn, &buffer, 0) > 0) PQfreemem(buffer);
    }
    if (PQstatus(conn) == CONNECTION_BAD) break;
  }
  return failure;
}

class PgCursor final : public Cursor {
 public:
  // `first` is the first row (PGRES_SINGLE_TUPLE) or the empty end of the
  // result (PGRES_TUPLES_OK).
  PgCursor(std::shared_ptr<PgLink> link, ResultHandle first) : link_(std::move(link)), row_(std::move(first)) {
    const PGresult* r = row_.get();
    int n = PQnfields(r);
    for (int i = 0; i < n; ++i) {
      auto [type, size] = ColumnType(PQftype(r, i), PQfmod(r, i));
      columns_.push_back({PQfname(r, i), type, size});
      decode_.push_back(DecodeFor(type));
    }
    scratch_.resize(columns_.size());
    bytes_.resize(columns_.size());
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      pending_ = true;
      link_->active = this;
    } else {
      row_.reset();
      tail_error_ = Drain(link_->conn);
      done_ = true;
    }
  }

  ~PgCursor() override { Close(); }

  const std::vector<ColumnInfo>& columns() const override { return columns_; }

  Result<bool> Next() override {
    if (pending_) {
      pending_ = false;
      return true;
    }
    row_.reset();
    if (!buffered_.empty()) {
      row_ = std::move(buffered_.front());
      buffered_.pop_front();
      return true;
    }
    if (done_) {
      if (tail_error_) {
        EngineError e = std::move(*tail_error_);
        tail_error_.reset();
        return e;
      }
      return false;
    }
    ResultHandle r{PQgetResult(link_->conn)};
    ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_SINGLE_TUPLE) {
      row_ = std::move(r);
      return true;
    }
    Finish(false);
    if (status == PGRES_TUPLES_OK) {
      if (tail_error_) return Next();
      return false;
    }
    tail_error_.reset();
    return ErrorOf(r.get(), link_->conn);
  }

  FieldValue Field(std::size_t column) const override {
    const PGresult* r = row_.get();
    int i = static_cast<int>(column);
    const char* p = PQgetvalue(r, 0, i);
    std::string_view text(p, static_cast<std::size_t>(PQgetlength(r, 0, i)));
    // A null reads as empty text: only an empty value needs asking.
    if (text.empty() && PQgetisnull(r, 0, i)) return FieldValue::Null();
    switch (decode_[column]) {
      case Decode::Int: {
        std::int64_t v = 0;
        std::from_chars(text.data(), text.data() + text.size(), v);
        return FieldValue::Int(v);
      }
      case Decode::Real: {
        double v = 0;
        std::from_chars(text.data(), text.data() + text.size(), v);
        return FieldValue::Real(v);
      }
      case Decode::Bool: return FieldValue::Bool(!text.empty() && text[0] == 't');
      case Decode::Decimal: return FieldValue::DecimalText(text);
      case Decode::Bytes: {
        auto& out = bytes_[column];
        out.clear();
        if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
          out.reserve((text.size() - 2) / 2);
          for (std::size_t k = 2; k + 1 < text.size(); k += 2)
            out.push_back(static_cast<std::byte>(Hex(text[k]) * 16 + Hex(text[k + 1])));
        }
        return FieldValue::Bytes(out);
      }
      case Decode::Timestamp:
        if (auto t = ParseIsoTimestamp(text)) return FieldValue::Time(*t);
        return FieldValue::Text(text);  // 'infinity' and other specials
      case Decode::Date:
        if (auto t = ParseIsoDate(text)) return FieldValue::Time(*t);
        return FieldValue::Text(text);
      case Decode::Time:
        if (auto t = ParseIsoTime(text)) return FieldValue::Time(*t);
        return FieldValue::Text(text);
      case Decode::Guid:
        if (auto g = GuidFromText(text)) {
          scratch_[column] = std::move(*g);
          return FieldValue::Text(scratch_[column]);
        }
        return FieldValue::Text(text);
      case Decode::Text: break;
    }
    return FieldValue::Text(text);
  }

  void Close() override {
    pending_ = false;
    row_.reset();
    buffered_.clear();
    Finish(true);
    tail_error_.reset();
  }

  // Reads the rest of this cursor's rows off the wire into memory, so that the
  // connection can run another command (a client updating rows while it
  // walks a result does) and this cursor still yields every row. The rows
  // then sit in memory once, as they would have on the wire.
  void Buffer() {
    if (done_) return;
    for (;;) {
      ResultHandle r{PQgetResult(link_->conn)};
      ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
      if (status == PGRES_SINGLE_TUPLE) {
        buffered_.push_back(std::move(r));
        continue;
      }
      Finish(false);
      if (status != PGRES_TUPLES_OK) tail_error_ = ErrorOf(r.get(), link_->conn);
      return;
    }
  }

  // Takes the rest of this cursor's command off the wire. `cancel`: ask the
  // server to stop producing rows first instead of reading them all.
  void Finish(bool cancel) {
    if (done_) return;
    done_ = true;
    if (link_->active == this) link_->active = nullptr;
    if (cancel && PQstatus(link_->conn) == CONNECTION_OK) {
      if (PGcancel* c = PQgetCancel(link_->conn)) {
        char ignored[256];
        PQcancel(c, ignored, sizeof ignored);
        PQfreeCancel(c);
      }
    }
    auto failure = Drain(link_->conn);
    // A cancelled query ends with "canceling statement due to user request":
    // that failure is ours, not the caller's.
    if (!cancel) tail_error_ = std::move(failure);
  }

 private:
  std::shared_ptr<PgLink> link_;
  ResultHandle row_;
  std::vector<ColumnInfo> columns_;
  std::vector<Decode> decode_;
  mutable std::vector<std::string> scratch_;
  mutable std::vector<std::vector<std::byte>> bytes_;
  std::deque<ResultHandle> buffered_;
  std::optional<EngineError> tail_error_;
  bool pending_ = false;
  bool done_ = false;
};

void ReceiveNotice(void* arg, const PGresult* r) {
  auto* link = static_cast<PgLink*>(arg);
  if (!link->on_notice) return;
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  link->on_notice(ProviderError(kProvider, primary ? primary : TrimMessage(PQresultErrorMessage(r)), 0,
                                state ? state : ""));
}

class PgSession final : public Session {
 public:
  explicit PgSession(std::shared_ptr<PgLink> link) : link_(std::move(link)) {
    link_->on_notice = [this](const EngineError& notice) { Notify(notice); };
    PQsetNoticeReceiver(link_->conn, ReceiveNotice, link_.get());
  }
  ~PgSession() override {
    FinishActive(false);
    link_->on_notice = nullptr;
  }

  Result<Execution> Execute(std::string_view command, CommandType type) override {
    FinishActive();
    if (type == CommandType::Table) {
      auto sql = TableQuery(kProvider, command);
      if (!sql) return sql.error();
      return Run(sql.value());
    }
    if (type == CommandType::StoredProcedure) {
      auto sql = ProcedureSql(command);
      if (!sql) return sql.error();
      return Run(sql.value());
    }
    return Run(std::string(command));
  }

  bool IsAlive() override { return PQstatus(link_->conn) == CONNECTION_OK; }
  std::string_view provider_name() const override { return kProvider; }

 protected:

  // PostgreSQL answers COMMIT of a transaction in which a statement failed
  // with a rollback, and no error: that must not read as a commit.
  Status CommitOutermost() override {
    FinishActive();
    auto result = Run("COMMIT");
    if (!result) return result.error();
    if (last_command_ == "ROLLBACK")
      return ProviderError(kProvider, "The transaction was rolled back, not committed: a statement in it had failed",
                           0, "40000");
    return Ok();
  }

  bool OutermostStillOpen() override {
    PGTransactionStatusType status = PQtransactionStatus(link_->conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  }

  Status RunControl(std::string_view sql) override {
    FinishActive();
    auto result = Run(std::string(sql));
    if (!result) return result.error();
    return Ok();
  }

  Status Reconnect() override {
    FinishActive(false);
    PQreset(link_->conn);
    if (PQstatus(link_->conn) != CONNECTION_OK) return ConnectionError(link_->conn);
    return Ok();
  }

 private:
  // Frees the wire for the next command. `keep_rows`: the earlier cursor
  // keeps its remaining rows (another command on a live connection);
  // otherwise its query is cancelled (closing, reconnecting).
  void FinishActive(bool keep_rows = true) {
    if (!link_->active) return;
    if (keep_rows) {
      link_->active->Buffer();
    } else {
      link_->active->Finish(true);
    }
  }

  Result<Execution> Run(const std::string& sql) {
    PGconn* conn = link_->conn;
    if (!PQsendQuery(conn, sql.c_str())) return ConnectionError(conn);
    PQsetSingleRowMode(conn);
    Execution out;
    bool any = false;
    for (;;) {
      ResultHandle r{PQgetResult(conn)};
      if (!r) {
        if (!any && PQstatus(conn) == CONNECTION_BAD) return ConnectionError(conn);
        return out;
      }
      any = true;
      switch (PQresultStatus(r.get())) {
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK: {
          auto cursor = std::make_unique<PgCursor>(link_, std::move(r));
          out.cursor = std::move(cursor);
          out.rows_affected = -1;
          return out;
        }
        case PGRES_COMMAND_OK: {
          last_command_ = PQcmdStatus(r.get());
          const char* tuples = PQcmdTuples(r.get());
          out.rows_affected = tuples && *tuples ? std::atoll(tuples) : -1;
          break;
        }
        case PGRES_COPY_IN:
          PQputCopyEnd(conn, "COPY FROM STDIN is not supported");
          break;
        case PGRES_COPY_OUT: {
          char* buffer = nullptr;
          while (PQgetCopyData(conn, &buffer, 0) > 0) PQfreemem(buffer);
          Drain(conn);
          return ProviderError(kProvider, "COPY TO STDOUT is not supported");
        }
        case PGRES_EMPTY_QUERY:
          break;
        default: {
          EngineError error = ErrorOf(r.get(), conn);
          r.reset();
          Drain(conn);
          return error;
        }
      }
    }
  }

  Result<std::string> ProcedureSql(std::string_view command) {
    auto call = ParseProcedureCall(command);
    if (!call) return ProviderError(kProvider, call.error().message);
    QualifiedName q = SplitQualifiedName(call.value().name);
    auto fold = [](std::string s, bool quoted) {
      if (!quoted)
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    std::string name = fold(q.name, q.quoted);
    std::string schema = fold(q.schema, false);
    const char* params[2] = {name.c_str(), schema.c_str()};
    ResultHandle r{PQexecParams(link_->conn,
                                "SELECT bool_or(p.prokind = 'p') FROM pg_catalog.pg_proc p "
                                "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
                                "WHERE p.proname = $1 AND CASE WHEN $2 = '' "
                                "THEN pg_catalog.pg_function_is_visible(p.oid) ELSE n.nspname = $2 END",
                                2, nullptr, params, nullptr, nullptr, 0)};
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return ErrorOf(r.get(), link_->conn);
    if (PQgetisnull(r.get(), 0, 0))
      return ProviderError(kProvider, "There is no procedure or function named '" + call.value().name + "'", 0, "42883");
    bool procedure = PQgetvalue(r.get(), 0, 0)[0] == 't';
    std::string invocation = call.value().name + "(" + call.value().arguments + ")";
    return procedure ? "CALL " + invocation : "SELECT * FROM " + invocation;
  }

  std::shared_ptr<PgLink> link_;
  std::string last_command_;  // command tag of the last statement without rows
};

const std::set<std::string>& LibpqKeywords() {
  static const std::set<std::string> keywords = [] {
    std::set<std::string> out;
    if (PQconninfoOption* options = PQconndefaults()) {
      for (auto* o = options; o->keyword; ++o) out.insert(o->keyword);
      PQconninfoFree(options);
    }
    return out;
  }();
  return keywords;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class PostgresDriverImpl final : public Driver {
 public:
  std::string_view name() const override { return kProvider; }

  Result<std::unique_ptr<Session>> Open(const ConnectionString& settings, std::string_view user,
                                        std::string_view password) const override {
    static const std::pair<std::string_view, std::string_view> kSynonyms[] = {
        {"Host", "host"}, {"Server", "host"}, {"Data Source", "host"}, {"Port", "port"},
        {"Database", "dbname"}, {"Initial Catalog", "dbname"}, {"User ID", "user"}, {"UID", "user"},
        {"User", "user"}, {"Password", "password"}, {"PWD", "password"}, {"Connect Timeout", "connect_timeout"},
        {"Timeout", "connect_timeout"},
    };
    ConnectionString params;  // libpq keyword -> value, last one wins
    for (const auto& e : settings.entries()) {
      if (IsGenericKey(e.key)) continue;
      std::string keyword;
      for (auto [key, libpq] : kSynonyms)
        if (EqualsIgnoreCase(e.key, key)) keyword = libpq;
      if (keyword.empty()) {
        keyword = Lower(e.key);
        if (!LibpqKeywords().count(keyword))
          return ProviderError(kProvider, "Unknown connection string key " + settings.ForMessage(e, e.key));
      }
      params.Set(keyword, e.value);
    }
    if (!user.empty()) params.Set("user", user);
    if (!password.empty()) params.Set("password", password);
    params.Set("client_encoding", "UTF8");
    params.Set("options", params.Get("options").value_or("") + " -c DateStyle=ISO,MDY -c extra_float_digits=3");
    if (!params.Contains("application_name")) params.Set("application_name", "ZarvoConnections");

    std::vector<const char*> keys, values;
    for (const auto& e : params.entries()) {
      keys.push_back(e.key.c_str());
      values.push_back(e.value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    auto link = std::make_shared<PgLink>();
    link->conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (link->conn == nullptr) return ProviderError(kProvider, "Out of memory while connecting");
    if (PQstatus(link->conn) != CONNECTION_OK) return ConnectionError(link->conn);
    return std::unique_ptr<Session>(std::make_unique<PgSession>(std::move(link)));
  }
};

}  // namespace

const Driver& PostgresDriver() {
  static const PostgresDriverImpl driver;
  return driver;
}

}  // namespace zarvo::ado::engine
