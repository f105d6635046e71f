// One body of tests run against every configured engine, the way Qt's SQL
// tests do: SQLite (file in a temp dir), PostgreSQL (the server that
// tests/services/postgres.sh starts), and ODBC towards each of them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "ado/engine/session.h"
#include "support/pg_test_server.h"
#include "support/temp_dir.h"

namespace zarvo::ado::engine::testing {

enum class Engine { Sqlite, Postgres, OdbcSqlite, OdbcPostgres };

std::string EngineName(Engine engine);
inline void PrintTo(Engine engine, std::ostream* os) { *os << EngineName(engine); }
bool UsesServer(Engine engine);

// The test server and the CI rule, as every test finds them.
using PostgresServer = ::zarvo::testing::PgTestServer;
inline std::optional<PostgresServer> TestServer() { return ::zarvo::testing::PgTestServerFromEnvironment(); }
inline bool InCi() { return ::zarvo::testing::RunningInCi(); }
#define ZARVO_REQUIRE_POSTGRES() ZARVO_REQUIRE_PG_TEST_SERVER()

// Writes odbcinst.ini (drivers "SQLite3" and "PostgreSQL Unicode") and
// odbc.ini (DSN "zarvo_postgres" for the test server, without the account)
// into a directory of the process and points unixODBC at them.
void ConfigureOdbc();

// The connection string for `engine`: SQLite engines use the database
// `file`; server engines the test server, with `password` instead of the
// right one when not empty.
std::string ConnectionTextFor(Engine engine, const std::string& file, const std::string& password = {});

class EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override;
  void TearDown() override;

  Engine engine() const { return GetParam(); }
  bool is_sqlite_engine() const { return engine() == Engine::Sqlite || engine() == Engine::OdbcSqlite; }

  // The connection string for this test's database; `password` overrides the
  // right one for servers (empty: the right one).
  std::string ConnectionText(const std::string& password = {}) const;

  std::unique_ptr<Session> Open();

  // A table name unique to this process (servers are shared by parallel
  // tests); dropped at tear-down.
  std::string Table(const std::string& base);

  // Runs a statement that must succeed; answers rows affected.
  std::int64_t Run(Session& session, const std::string& sql);
  // Runs a query that must succeed; answers the rows as text, one string per row.
  std::vector<std::string> Rows(Session& session, const std::string& sql, CommandType type = CommandType::Text);

  std::unique_ptr<Session> session_;

 private:
  std::unique_ptr<zarvo::testing::TempDir> dir_;
  std::vector<std::string> tables_;
};

// "int:42", "real:1.5", "bool:1", "text:abc" (both text kinds), "decimal:12.50",
// "bytes:00ff", "time:2024-02-29 13:45:10.250000000", "null".
std::string Describe(const FieldValue& value);

}  // namespace zarvo::ado::engine::testing
