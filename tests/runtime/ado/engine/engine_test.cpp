#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <chrono>
#include <thread>

#include "engine_fixture.h"

namespace zarvo::ado::engine::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An integer however the engine typed the column: drivers type expression
// columns as text sometimes (the SQLite ODBC driver does).
std::int64_t AsInt(const FieldValue& v) {
  if (v.kind == ValueKind::Int) return v.as_int;
  return std::stoll(TextAsUtf8(v));
}

struct ExpectedColumn {
  const char* name;
  DataType type;
  const char* value;  // Describe() of the first row
};

// The same row in every engine's own column types: what each reports is the
// platform type its declaration maps to, and the value as the engine keeps it.
std::vector<ExpectedColumn> ExpectedColumns(Engine engine) {
  const char* guid = "text:{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  const char* stamp = "time:2024-02-29 13:45:10.250000000";
  const char* day = "time:2024-02-29 00:00:00.000000000";
  switch (engine) {
    case Engine::Sqlite:
      return {{"i", DataType::Integer, "int:42"},          {"b", DataType::BigInt, "int:9000000000"},
              {"s", DataType::SmallInt, "int:-7"},         {"r", DataType::Double, "real:1.5"},
              {"d", DataType::Double, "real:2.25"},        {"f", DataType::Boolean, "bool:1"},
              {"v", DataType::VarWChar, "text:héllo €"},   {"t", DataType::LongVarWChar, "text:long text"},
              {"n", DataType::Numeric, "real:12.5"},       {"ts", DataType::DBTimeStamp, stamp},
              {"dt", DataType::DBDate, day},               {"bl", DataType::LongVarBinary, "bytes:00ff10"},
              {"g", DataType::GUID, guid}};
    case Engine::Postgres:
      return {{"i", DataType::Integer, "int:42"},          {"b", DataType::BigInt, "int:9000000000"},
              {"s", DataType::SmallInt, "int:-7"},         {"r", DataType::Single, "real:1.5"},
              {"d", DataType::Double, "real:2.25"},        {"f", DataType::Boolean, "bool:1"},
              {"v", DataType::VarWChar, "text:héllo €"},   {"t", DataType::LongVarWChar, "text:long text"},
              {"n", DataType::Numeric, "decimal:12.50"},   {"ts", DataType::DBTimeStamp, stamp},
              {"dt", DataType::DBDate, day},               {"bl", DataType::LongVarBinary, "bytes:00ff10"},
              {"g", DataType::GUID, guid}};
    case Engine::OdbcSqlite:
      // The SQLite ODBC driver's own mapping: REAL and NUMERIC are doubles,
      // BLOB is SQL_BINARY, and it knows no GUID type.
      return {{"i", DataType::Integer, "int:42"},          {"b", DataType::BigInt, "int:9000000000"},
              {"s", DataType::SmallInt, "int:-7"},         {"r", DataType::Double, "real:1.5"},
              {"d", DataType::Double, "real:2.25"},        {"f", DataType::Boolean, "bool:1"},
              {"v", DataType::VarWChar, "text:héllo €"},   {"t", DataType::LongVarWChar, "text:long text"},
              {"n", DataType::Double, "real:12.5"},        {"ts", DataType::DBTimeStamp, stamp},
              {"dt", DataType::DBDate, day},               {"bl", DataType::Binary, "bytes:00ff10"},
              {"g", DataType::VarWChar, "text:6f9619ff-8b86-d011-b42d-00c04fc964ff"}};
    case Engine::OdbcPostgres:
      return {{"i", DataType::Integer, "int:42"},          {"b", DataType::BigInt, "int:9000000000"},
              {"s", DataType::SmallInt, "int:-7"},         {"r", DataType::Single, "real:1.5"},
              {"d", DataType::Double, "real:2.25"},        {"f", DataType::Boolean, "bool:1"},
              {"v", DataType::VarWChar, "text:héllo €"},   {"t", DataType::LongVarWChar, "text:long text"},
              {"n", DataType::Numeric, "decimal:12.50"},   {"ts", DataType::DBTimeStamp, stamp},
              {"dt", DataType::DBDate, day},               {"bl", DataType::LongVarBinary, "bytes:00ff10"},
              {"g", DataType::GUID, guid}};
  }
  return {};
}

std::string AllTypesTable(Engine engine, const std::string& name) {
  bool pg = UsesServer(engine);
  return "CREATE TABLE " + name + " (i INTEGER, b BIGINT, s SMALLINT, r REAL, d DOUBLE PRECISION, f BOOLEAN, " +
         "v VARCHAR(20), t TEXT, n NUMERIC(10,2), ts " + (pg ? "TIMESTAMP(3)" : "DATETIME") + ", dt DATE, bl " +
         (pg ? "BYTEA" : "BLOB") + ", g " + (pg ? "UUID" : "GUID") + ")";
}

std::string AllTypesRow(Engine engine) {
  bool pg = UsesServer(engine);
  return std::string("(42, 9000000000, -7, 1.5, 2.25, ") + (pg ? "true" : "1") +
         ", 'héllo €', 'long text', 12.5, '2024-02-29 13:45:10.250', '2024-02-29', " +
         (pg ? "'\\x00ff10'" : "x'00FF10'") + ", '6f9619ff-8b86-d011-b42d-00c04fc964ff')";
}

TEST_P(EngineTest, EveryColumnTypeReadsBackWithItsTypeAndValue) {
  std::string t = Table("all_types");
  Run(*session_, AllTypesTable(engine(), t));
  EXPECT_EQ(Run(*session_, "INSERT INTO " + t + " VALUES " + AllTypesRow(engine())), 1);
  EXPECT_EQ(Run(*session_, "INSERT INTO " + t + " (i) VALUES (NULL)"), 1);

  auto result = session_->Execute("SELECT * FROM " + t + " ORDER BY i DESC NULLS LAST", CommandType::Text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto& cursor = *result.value().cursor;
  auto expected = ExpectedColumns(engine());
  ASSERT_EQ(cursor.columns().size(), expected.size());
  auto first = cursor.Next();
  ASSERT_TRUE(first.ok() && first.value());
  for (std::size_t c = 0; c < expected.size(); ++c) {
    SCOPED_TRACE(expected[c].name);
    EXPECT_EQ(cursor.columns()[c].name, expected[c].name);
    EXPECT_EQ(static_cast<int>(cursor.columns()[c].type), static_cast<int>(expected[c].type));
    EXPECT_EQ(Describe(cursor.Field(c)), expected[c].value);
  }
  EXPECT_EQ(cursor.columns()[6].defined_size, 20);  // VARCHAR(20)
  auto second = cursor.Next();
  ASSERT_TRUE(second.ok() && second.value());
  for (std::size_t c = 0; c < expected.size(); ++c) EXPECT_TRUE(cursor.Field(c).is_null()) << expected[c].name;
  auto end = cursor.Next();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end.value());
  auto after_end = cursor.Next();
  ASSERT_TRUE(after_end.ok());
  EXPECT_FALSE(after_end.value());
}

// Values far larger than any buffer a driver starts with arrive whole,
// with characters beyond the Basic Latin range intact.
TEST_P(EngineTest, LongTextAndBinaryValuesArriveWhole) {
  std::string t = Table("long_values");
  bool pg = UsesServer(engine());
  Run(*session_, "CREATE TABLE " + t + " (t TEXT, b " + (pg ? "BYTEA" : "BLOB") + ")");
  Run(*session_, pg ? "INSERT INTO " + t + " VALUES (repeat('ab€', 40000), decode(repeat('00ff7f', 30001), 'hex'))"
                    : "INSERT INTO " + t + " VALUES (replace(hex(zeroblob(40000)), '00', 'ab€'), zeroblob(90003))");
  auto result = session_->Execute("SELECT t, b FROM " + t, CommandType::Text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto& cursor = *result.value().cursor;
  ASSERT_TRUE(cursor.Next().value());
  std::u16string text = TextAsUtf16(cursor.Field(0));
  ASSERT_EQ(text.size(), 120000u);
  EXPECT_EQ(text.substr(0, 6), u"ab€ab€");
  EXPECT_EQ(text.substr(text.size() - 3), u"ab€");
  FieldValue bytes = cursor.Field(1);
  ASSERT_EQ(bytes.kind, ValueKind::Bytes);
  ASSERT_EQ(bytes.bytes.size(), 90003u);
  EXPECT_EQ(bytes.bytes[0], std::byte{0});
  if (pg) {
    EXPECT_EQ(bytes.bytes[90001], std::byte{0xff});
    EXPECT_EQ(bytes.bytes[90002], std::byte{0x7f});
  }
}

TEST_P(EngineTest, StatementsWithoutRowsReportRowsAffected) {
  std::string t = Table("counted");
  Run(*session_, "CREATE TABLE " + t + " (id INTEGER, tag VARCHAR(10))");
  EXPECT_EQ(Run(*session_, "INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b'), (3, 'a')"), 3);
  EXPECT_EQ(Run(*session_, "UPDATE " + t + " SET tag = 'c' WHERE tag = 'a'"), 2);
  EXPECT_EQ(Run(*session_, "DELETE FROM " + t + " WHERE id > 100"), 0);
  EXPECT_EQ(Run(*session_, "DELETE FROM " + t), 3);
}

TEST_P(EngineTest, AQueryWithoutRowsStillGivesACursorWithItsColumns) {
  std::string t = Table("empty");
  Run(*session_, "CREATE TABLE " + t + " (id INTEGER, name VARCHAR(10))");
  auto result = session_->Execute("SELECT id, name FROM " + t, CommandType::Text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_NE(result.value().cursor, nullptr);
  EXPECT_EQ(result.value().cursor->columns().size(), 2u);
  EXPECT_EQ(result.value().cursor->RecordCount(), -1);
  auto next = result.value().cursor->Next();
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE(next.value());
}

TEST_P(EngineTest, TableCommandSelectsTheWholeTable) {
  std::string t = Table("whole");
  Run(*session_, "CREATE TABLE " + t + " (id INTEGER)");
  Run(*session_, "INSERT INTO " + t + " VALUES (7)");
  EXPECT_THAT(Rows(*session_, t, CommandType::Table), ElementsAre("int:7"));
  EXPECT_THAT(Rows(*session_, "SELECT id FROM " + t, CommandType::Unknown), ElementsAre("int:7"));
  auto missing = session_->Execute("no_such_table_here", CommandType::Table);
  EXPECT_FALSE(missing.ok());
}

// A command of several statements is all or nothing: a failing statement
// does not leave the earlier ones done.
TEST_P(EngineTest, AFailingStatementUndoesTheWholeCommand) {
  std::string t = Table("unit");
  Run(*session_, "CREATE TABLE " + t + " (id INTEGER)");
  auto failed = session_->Execute("INSERT INTO " + t + " VALUES (1); INSERT INTO " + t + " VALUES (2); "
                                  "INSERT INTO no_such_table_anywhere VALUES (3)",
                                  CommandType::Text);
  EXPECT_FALSE(failed.ok());
  EXPECT_THAT(Rows(*session_, "SELECT count(*) FROM " + t), ElementsAre(::testing::EndsWith(":0")));
  if (engine() == Engine::OdbcSqlite) {
    // The SQLite ODBC driver takes one statement per command: it refuses a
    // batch whole, which leaves nothing half-done either.
    auto refused = session_->Execute("INSERT INTO " + t + " VALUES (1); INSERT INTO " + t + " VALUES (2)",
                                     CommandType::Text);
    EXPECT_FALSE(refused.ok());
    EXPECT_THAT(Rows(*session_, "SELECT count(*) FROM " + t), ElementsAre(::testing::EndsWith(":0")));
    return;
  }
  auto done = session_->Execute("INSERT INTO " + t + " VALUES (1); INSERT INTO " + t + " VALUES (2)",
                                CommandType::Text);
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_THAT(Rows(*session_, "SELECT count(*) FROM " + t), ElementsAre(::testing::EndsWith(":2")));
  // Inside the client's own transaction the command is part of it.
  ASSERT_TRUE(session_->BeginTransaction().ok());
  EXPECT_FALSE(session_->Execute("DELETE FROM " + t + "; SELEC", CommandType::Text).ok());
  EXPECT_TRUE(session_->RollbackTransaction().ok());
  EXPECT_THAT(Rows(*session_, "SELECT count(*) FROM " + t), ElementsAre(::testing::EndsWith(":2")));
}

TEST_P(EngineTest, NestedTransactionsCommitAndRollBackByLevel) {
  std::string t = Table("tx");
  Run(*session_, "CREATE TABLE " + t + " (id INTEGER)");
  auto level = session_->BeginTransaction();
  ASSERT_TRUE(level.ok()) << level.error().message;
  EXPECT_EQ(level.value(), 1);
  Run(*session_, "INSERT INTO " + t + " VALUES (1)");
  level = session_->BeginTransaction();
  ASSERT_TRUE(level.ok()) << level.error().message;
  EXPECT_EQ(level.value(), 2);
  Run(*session_, "INSERT INTO " + t + " VALUES (2)");
  ASSERT_TRUE(session_->RollbackTransaction().ok());
  EXPECT_EQ(session_->transaction_level(), 1);
  Run(*session_, "INSERT INTO " + t + " VALUES (3)");
  auto commit = session_->CommitTransaction();
  ASSERT_TRUE(commit.ok()) << commit.error().message;
  EXPECT_EQ(session_->transaction_level(), 0);

  ASSERT_TRUE(session_->BeginTransaction().ok());
  Run(*session_, "INSERT INTO " + t + " VALUES (4)");
  ASSERT_TRUE(session_->RollbackTransaction().ok());

  EXPECT_THAT(Rows(*session_, "SELECT id FROM " + t + " ORDER BY id"), ElementsAre("int:1", "int:3"));

  // A fresh session sees exactly what was committed.
  auto other = Open();
  ASSERT_NE(other, nullptr);
  EXPECT_THAT(Rows(*other, "SELECT id FROM " + t + " ORDER BY id"), ElementsAre("int:1", "int:3"));
}

// A statement failing inside a transaction: each engine handles it its own
// way (PostgreSQL aborts the transaction, SQLite and psqlODBC undo just the
// statement), but a commit that reports success has kept the earlier row,
// and one that did not keep it reports failure.
TEST_P(EngineTest, CommitAfterAFailedStatementNeverClaimsWhatItDidNotDo) {
  std::string t = Table("after_failure");
  Run(*session_, "CREATE TABLE " + t + " (id INTEGER)");
  ASSERT_TRUE(session_->BeginTransaction().ok());
  Run(*session_, "INSERT INTO " + t + " VALUES (1)");
  EXPECT_FALSE(session_->Execute("INSERT INTO no_such_table_anywhere VALUES (2)", CommandType::Text).ok());
  auto commit = session_->CommitTransaction();
  if (!commit.ok() && session_->transaction_level() == 1) {
    ASSERT_TRUE(session_->RollbackTransaction().ok());
  }
  EXPECT_EQ(session_->transaction_level(), 0);
  auto rows = Rows(*session_, "SELECT count(*) FROM " + t);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(rows[0].find(':') + 1), commit.ok() ? "1" : "0") << (commit.ok() ? "" : commit.error().message);
  if (engine() == Engine::Postgres) {
    ASSERT_FALSE(commit.ok());
    EXPECT_THAT(commit.error().message, HasSubstr("rolled back"));
  }
}

TEST_P(EngineTest, CommitOrRollbackWithoutATransactionFails) {
  auto commit = session_->CommitTransaction();
  ASSERT_FALSE(commit.ok());
  EXPECT_THAT(commit.error().message, HasSubstr("No transaction is active"));
  EXPECT_FALSE(session_->RollbackTransaction().ok());
  EXPECT_EQ(session_->transaction_level(), 0);
}

TEST_P(EngineTest, SyntaxErrorCarriesTheEnginesMessage) {
  auto result = session_->Execute("SELEC 1", CommandType::Text);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, HasSubstr("syntax error"));
  EXPECT_THAT(result.error().message, HasSubstr("SELEC"));
  if (UsesServer(engine())) {
    EXPECT_EQ(result.error().sqlstate, "42601");
  }
  // The session is still usable.
  EXPECT_THAT(Rows(*session_, "SELECT 1"), ElementsAre(::testing::EndsWith(":1")));
}

TEST_P(EngineTest, StoredProcedures) {
  switch (engine()) {
    case Engine::Sqlite: {
      auto result = session_->Execute("anything(1)", CommandType::StoredProcedure);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, "SQLite has no stored procedures");
      return;
    }
    case Engine::OdbcSqlite: {
      // The SQLite driver has no procedures either: its own error comes back.
      auto result = session_->Execute("anything(1)", CommandType::StoredProcedure);
      EXPECT_FALSE(result.ok());
      return;
    }
    case Engine::Postgres: case Engine::OdbcPostgres: break;
  }
  std::string fn = Table("add_one");
  std::string log = Table("proc_log");
  std::string proc = Table("log_value");
  Run(*session_, "DROP FUNCTION IF EXISTS " + fn + "(integer)");
  Run(*session_, "DROP PROCEDURE IF EXISTS " + proc + "(integer)");
  Run(*session_, "CREATE FUNCTION " + fn + "(x integer) RETURNS integer LANGUAGE sql AS 'SELECT x + 1'");
  Run(*session_, "CREATE TABLE " + log + " (v INTEGER)");
  Run(*session_, "CREATE PROCEDURE " + proc + "(x integer) LANGUAGE sql AS 'INSERT INTO " + log + " VALUES (x)'");

  EXPECT_THAT(Rows(*session_, fn + "(41)", CommandType::StoredProcedure), ElementsAre("int:42"));
  if (engine() == Engine::Postgres) {
    // The platform's EXEC style and a procedure (run with CALL).
    EXPECT_THAT(Rows(*session_, "EXEC " + fn + " 1", CommandType::StoredProcedure), ElementsAre("int:2"));
    auto call = session_->Execute(proc + " 5", CommandType::StoredProcedure);
    ASSERT_TRUE(call.ok()) << call.error().message;
    EXPECT_THAT(Rows(*session_, "SELECT v FROM " + log), ElementsAre("int:5"));
    auto missing = session_->Execute("no_such_procedure_anywhere(1)", CommandType::StoredProcedure);
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error().message, HasSubstr("no_such_procedure_anywhere"));
  }
  Run(*session_, "DROP FUNCTION " + fn + "(integer)");
  Run(*session_, "DROP PROCEDURE " + proc + "(integer)");
}

// Rows arrive while the engine is still producing them: the statement fails
// only at its last row, after the earlier rows were read. An engine that read
// the whole result first would fail Execute itself.
TEST_P(EngineTest, RowsStreamBeforeALateFailure) {
  const int n = 200000;
  std::string sql = UsesServer(engine())
                        ? "SELECT i, 100 / (" + std::to_string(n) + " - i) FROM generate_series(1, " +
                              std::to_string(n) + ") AS i"
                        : "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
                              std::to_string(n) + ") SELECT i, CASE WHEN i = " + std::to_string(n) +
                              " THEN abs(-9223372036854775807 - 1) ELSE 0 END FROM s";
  auto result = session_->Execute(sql, CommandType::Text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto& cursor = *result.value().cursor;
  std::int64_t rows = 0, sum = 0;
  for (;;) {
    auto next = cursor.Next();
    if (!next.ok()) {
      EXPECT_THAT(next.error().message, ::testing::AnyOf(HasSubstr("division by zero"), HasSubstr("overflow")));
      break;
    }
    ASSERT_TRUE(next.value()) << "the failure never came";
    sum += AsInt(cursor.Field(0));
    ++rows;
  }
  EXPECT_GE(rows, n - 1000);  // ODBC drivers fetch in batches
  EXPECT_EQ(sum, rows * (rows + 1) / 2);
  // The session carries on after the failed result.
  EXPECT_THAT(Rows(*session_, "SELECT 1"), ElementsAre(::testing::EndsWith(":1")));
}

TEST_P(EngineTest, ALargeResultReadsCompletely) {
  const std::int64_t n = 200000;
  std::string sql = UsesServer(engine())
                        ? "SELECT i, 'row ' || i FROM generate_series(1, 200000) AS i"
                        : "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200000) "
                          "SELECT i, 'row ' || i FROM s";
  auto result = session_->Execute(sql, CommandType::Text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto& cursor = *result.value().cursor;
  std::int64_t rows = 0, sum = 0;
  std::string last;
  for (;;) {
    auto next = cursor.Next();
    ASSERT_TRUE(next.ok()) << next.error().message;
    if (!next.value()) break;
    sum += AsInt(cursor.Field(0));
    last = TextAsUtf8(cursor.Field(1));
    ++rows;
  }
  EXPECT_EQ(rows, n);
  EXPECT_EQ(sum, n * (n + 1) / 2);
  EXPECT_EQ(last, "row 200000");
}

// A client walking a result and updating rows as it goes runs commands on
// the same session while a cursor is still reading: both must see all their
// rows.
TEST_P(EngineTest, CommandsWhileACursorReadsLeaveItsRowsIntact) {
  std::string t = Table("walked");
  Run(*session_, "CREATE TABLE " + t + " (id INTEGER, done INTEGER)");
  std::string fill = UsesServer(engine()) ? "INSERT INTO " + t + " SELECT i, 0 FROM generate_series(1, 20000) AS i"
                                          : "INSERT INTO " + t + " WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL "
                                            "SELECT i + 1 FROM s WHERE i < 20000) SELECT i, 0 FROM s";
  EXPECT_EQ(Run(*session_, fill), 20000);
  auto walk = session_->Execute("SELECT id FROM " + t + " ORDER BY id", CommandType::Text);
  ASSERT_TRUE(walk.ok()) << walk.error().message;
  auto& cursor = *walk.value().cursor;
  std::int64_t expected = 0;
  for (;;) {
    auto next = cursor.Next();
    ASSERT_TRUE(next.ok()) << next.error().message;
    if (!next.value()) break;
    std::int64_t id = AsInt(cursor.Field(0));
    ASSERT_EQ(id, ++expected);
    if (id % 5000 == 1) {
      EXPECT_EQ(Run(*session_, "UPDATE " + t + " SET done = 1 WHERE id = " + std::to_string(id)), 1);
      EXPECT_THAT(Rows(*session_, "SELECT 5"), ElementsAre(::testing::EndsWith(":5")));
    }
  }
  EXPECT_EQ(expected, 20000);
  EXPECT_THAT(Rows(*session_, "SELECT count(*) FROM " + t + " WHERE done = 1"), ElementsAre(::testing::EndsWith(":4")));
  cursor.Close();
  cursor.Close();
  auto closed = cursor.Next();
  ASSERT_TRUE(closed.ok());
  EXPECT_FALSE(closed.value());
}

TEST_P(EngineTest, CursorOutlivesItsSession) {
  auto result = session_->Execute("SELECT 1 UNION ALL SELECT 2", CommandType::Text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto cursor = std::move(result.value().cursor);
  ASSERT_TRUE(cursor->Next().value());
  session_.reset();
  auto next = cursor->Next();  // either the next row or the end: never a crash
  if (next.ok() && next.value()) {
    EXPECT_EQ(AsInt(cursor->Field(0)), 2);
  }
  cursor.reset();
  session_ = Open();
}

// The same body against the engines that have a server.
class ServerEngineTest : public EngineTest {};
// PostgreSQL's own features through libpq.
class PostgresTest : public EngineTest {};

TEST_P(ServerEngineTest, WrongPasswordFailsWithoutEchoingIt) {
  const std::string wrong = "Wr0ng-Pa55word-xyz";
  auto session = OpenSession(ConnectionText(wrong));
  ASSERT_FALSE(session.ok());
  EXPECT_THAT(session.error().message, HasSubstr("password authentication failed"));
  EXPECT_THAT(session.error().message, ::testing::Not(HasSubstr(wrong)));
  // The same through the explicit password argument of the opening call.
  auto text = ConnectionText(wrong);
  auto second = OpenSession(text, "", wrong);
  ASSERT_FALSE(second.ok());
  EXPECT_THAT(second.error().message, ::testing::Not(HasSubstr(wrong)));
}

// The server ends the session's backend (as an administrator or a restart
// would): the next command fails with the server's own words, nothing
// crashes, and the session works again after a reset or a fresh open.
TEST_P(ServerEngineTest, ServerEndingTheConnectionFailsTheNextCommandAndResetRecovers) {
  auto pid_rows = Rows(*session_, "SELECT pg_backend_pid()");
  ASSERT_EQ(pid_rows.size(), 1u);
  std::string pid = pid_rows[0].substr(pid_rows[0].find(':') + 1);

  auto server = *TestServer();
  std::string conninfo = "host=" + server.host + " port=" + server.port + " dbname=" + server.database +
                         " user=" + server.user + " password=" + server.password;
  PGconn* admin = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
  PQclear(PQexec(admin, ("SELECT pg_terminate_backend(" + pid + ")").c_str()));
  for (int i = 0; i < 100; ++i) {  // wait until the backend is gone
    PGresult* r = PQexec(admin, ("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid).c_str());
    bool gone = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "0";
    PQclear(r);
    if (gone) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  PQfinish(admin);

  auto failed = session_->Execute("SELECT 1", CommandType::Text);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message,
              ::testing::AnyOf(HasSubstr("terminating connection"), HasSubstr("server closed the connection"),
                               HasSubstr("connection"), HasSubstr("Could not send Query")));
  EXPECT_FALSE(session_->IsAlive());
  auto reset = session_->Reset();
  ASSERT_TRUE(reset.ok()) << reset.error().message;
  EXPECT_THAT(Rows(*session_, "SELECT 1"), ElementsAre(::testing::EndsWith(":1")));

  auto fresh = Open();
  ASSERT_NE(fresh, nullptr);
  EXPECT_THAT(Rows(*fresh, "SELECT 2"), ElementsAre(::testing::EndsWith(":2")));
}

// PostgreSQL's own types and special values: what has no platform type
// reads as text, and nothing is misparsed as a number or a date.
TEST_P(PostgresTest, SpecialValuesAndTypesReadSafely) {
  Run(*session_, "SET TimeZone = 'UTC'");
  auto result = session_->Execute(
      "SELECT 'NaN'::float8, '-Infinity'::float4, 'NaN'::numeric, 'infinity'::timestamp, '13:45:10.5'::time, "
      "'ab'::char(4), '2024-02-29 13:45:10+02'::timestamptz, '{1,2}'::int[], '1 day'::interval, "
      "9223372036854775807::int8, (-32768)::int2, 'x'::name",
      CommandType::Text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto& cursor = *result.value().cursor;
  ASSERT_TRUE(cursor.Next().value());
  struct Expected {
    DataType type;
    std::string value;
  };
  std::vector<Expected> expected = {{DataType::Double, "real:nan"},
                                    {DataType::Single, "real:-inf"},
                                    {DataType::Numeric, "decimal:NaN"},
                                    {DataType::DBTimeStamp, "text:infinity"},
                                    {DataType::DBTime, "time:0000-00-00 13:45:10.500000000"},
                                    {DataType::WChar, "text:ab  "},
                                    {DataType::DBTimeStamp, "time:2024-02-29 11:45:10.000000000"},
                                    {DataType::VarWChar, "text:{1,2}"},
                                    {DataType::VarWChar, "text:1 day"},
                                    {DataType::BigInt, "int:9223372036854775807"},
                                    {DataType::SmallInt, "int:-32768"},
                                    {DataType::VarWChar, "text:x"}};
  ASSERT_EQ(cursor.columns().size(), expected.size());
  for (std::size_t c = 0; c < expected.size(); ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(static_cast<int>(cursor.columns()[c].type), static_cast<int>(expected[c].type));
    EXPECT_EQ(Describe(cursor.Field(c)), expected[c].value);
  }
  EXPECT_EQ(cursor.columns()[5].defined_size, 4);
}

// An empty value is a value, not a null, in every text-like and binary type;
// a null of each type is a null.
TEST_P(PostgresTest, EmptyValuesAreNotNulls) {
  auto result = session_->Execute(
      "SELECT ''::text, NULL::text, ''::varchar(5), NULL::varchar(5), ''::bytea, NULL::bytea, NULL::int4, "
      "NULL::float8, NULL::bool",
      CommandType::Text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto& cursor = *result.value().cursor;
  ASSERT_TRUE(cursor.Next().value());
  std::vector<std::string> expected = {"text:", "null", "text:", "null", "bytes:", "null", "null", "null", "null"};
  ASSERT_EQ(cursor.columns().size(), expected.size());
  for (std::size_t c = 0; c < expected.size(); ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(Describe(cursor.Field(c)), expected[c]);
  }
}

TEST_P(PostgresTest, ServerNoticesReachTheNoticeHandler) {
  std::vector<std::string> notices;
  session_->set_notice_handler([&](const EngineError& notice) { notices.push_back(notice.message); });
  Run(*session_, "DO $$ BEGIN RAISE NOTICE 'hello %', 42; END $$");
  EXPECT_THAT(notices, ElementsAre(HasSubstr("hello 42")));
  session_->set_notice_handler(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerEngineTest, ::testing::Values(Engine::Postgres, Engine::OdbcPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) { return EngineName(info.param); });
INSTANTIATE_TEST_SUITE_P(Native, PostgresTest, ::testing::Values(Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine>& info) { return EngineName(info.param); });
INSTANTIATE_TEST_SUITE_P(Engines, EngineTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::OdbcSqlite, Engine::OdbcPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) { return EngineName(info.param); });

}  // namespace
}  // namespace zarvo::ado::engine::testing
