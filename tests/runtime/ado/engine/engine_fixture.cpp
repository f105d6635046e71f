#include "engine_fixture.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zarvo::ado::engine::testing {
namespace {

const zarvo::testing::TempDir& ProcessDir() {
  static const zarvo::testing::TempDir dir;  // removed at exit
  return dir;
}

}  // namespace

std::string EngineName(Engine engine) {
  switch (engine) {
    case Engine::Sqlite: return "SQLite";
    case Engine::Postgres: return "PostgreSQL";
    case Engine::OdbcSqlite: return "OdbcSQLite";
    case Engine::OdbcPostgres: return "OdbcPostgreSQL";
  }
  return "?";
}

bool UsesServer(Engine engine) { return engine == Engine::Postgres || engine == Engine::OdbcPostgres; }


void ConfigureOdbc() {
  static bool done = [] {
    auto dir = ProcessDir().path();
    std::ofstream(dir / "odbcinst.ini") << "[SQLite3]\nDriver=" << ZARVO_SQLITEODBC_DRIVER
                                        << "\n\n[PostgreSQL Unicode]\nDriver=" << ZARVO_PSQLODBC_DRIVER << "\n";
    std::ofstream ini(dir / "odbc.ini");
    if (auto s = TestServer())
      ini << "[zarvo_postgres]\nDriver=PostgreSQL Unicode\nServername=" << s->host << "\nPort=" << s->port
          << "\nDatabase=" << s->database << "\n";
    setenv("ODBCSYSINI", dir.c_str(), 1);
    // The SQLite ODBC driver converts text to UTF-16 with the C library's
    // multibyte functions: in the "C" locale it loses every character
    // beyond Latin-1. A client program sets its locale as this does.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
    return true;
  }();
  (void)done;
}

void EngineTest::SetUp() {
  if (UsesServer(engine())) ZARVO_REQUIRE_POSTGRES();
  if (engine() == Engine::OdbcSqlite || engine() == Engine::OdbcPostgres) ConfigureOdbc();
  dir_ = std::make_unique<zarvo::testing::TempDir>();
  session_ = Open();
}

void EngineTest::TearDown() {
  if (session_ && !tables_.empty() && UsesServer(engine())) {
    if (!session_->IsAlive()) (void)session_->Reset();
    for (const auto& t : tables_) (void)session_->Execute("DROP TABLE IF EXISTS " + t, CommandType::Text);
  }
  session_.reset();
  dir_.reset();
}

std::string ConnectionTextFor(Engine engine, const std::string& file, const std::string& password) {
  switch (engine) {
    case Engine::Sqlite:
      return "Provider=SQLite;Data Source=" + file + ";Mode=ReadWriteCreate";
    case Engine::OdbcSqlite:
      // StepAPI=1: the driver steps the statement as rows are fetched
      // instead of reading the whole result at execution.
      return "Provider=MSDASQL;Driver={SQLite3};Database=" + file + ";StepAPI=1";
    case Engine::Postgres: {
      auto s = *TestServer();
      return "Provider=PostgreSQL;Host=" + s.host + ";Port=" + s.port + ";Database=" + s.database +
             ";User ID=" + s.user + ";Password=\"" + (password.empty() ? s.password : password) + "\"";
    }
    case Engine::OdbcPostgres: {
      auto s = *TestServer();
      // BoolsAsChar=0: booleans as SQL_BIT; UseDeclareFetch=1: rows stream in
      // batches instead of the driver reading the whole result first.
      return "Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=" + s.host + ";Port=" + s.port +
             ";Database=" + s.database + ";UID=" + s.user + ";PWD={" + (password.empty() ? s.password : password) +
             "};BoolsAsChar=0;UseDeclareFetch=1;Fetch=1000";
    }
  }
  return {};
}

std::string EngineTest::ConnectionText(const std::string& password) const {
  return ConnectionTextFor(engine(), (dir_->path() / "test.db").string(), password);
}

std::unique_ptr<Session> EngineTest::Open() {
  auto session = OpenSession(ConnectionText());
  if (!session.ok()) {
    ADD_FAILURE() << "opening " << EngineName(engine()) << " failed: " << session.error().message;
    return nullptr;
  }
  return std::move(session.value());
}

std::string EngineTest::Table(const std::string& base) {
  std::string name = base + "_" + std::to_string(getpid());
  tables_.push_back(name);
  if (UsesServer(engine())) (void)session_->Execute("DROP TABLE IF EXISTS " + name, CommandType::Text);
  return name;
}

std::int64_t EngineTest::Run(Session& session, const std::string& sql) {
  auto result = session.Execute(sql, CommandType::Text);
  EXPECT_TRUE(result.ok()) << sql << ": " << (result.ok() ? "" : result.error().message);
  return result.ok() ? result.value().rows_affected : -2;
}

std::vector<std::string> EngineTest::Rows(Session& session, const std::string& sql, CommandType type) {
  std::vector<std::string> out;
  auto result = session.Execute(sql, type);
  if (!result.ok()) {
    ADD_FAILURE() << sql << ": " << result.error().message;
    return out;
  }
  auto& cursor = result.value().cursor;
  if (!cursor) {
    ADD_FAILURE() << sql << ": no cursor";
    return out;
  }
  for (;;) {
    auto next = cursor->Next();
    if (!next.ok()) {
      ADD_FAILURE() << sql << ": " << next.error().message;
      break;
    }
    if (!next.value()) break;
    std::string row;
    for (std::size_t c = 0; c < cursor->columns().size(); ++c) {
      if (c) row += "|";
      row += Describe(cursor->Field(c));
    }
    out.push_back(row);
  }
  return out;
}

std::string Describe(const FieldValue& v) {
  char buffer[64];
  switch (v.kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Int: return "int:" + std::to_string(v.as_int);
    case ValueKind::Real:
      std::snprintf(buffer, sizeof buffer, "real:%.17g", v.as_real);
      return buffer;
    case ValueKind::Bool: return v.as_bool ? "bool:1" : "bool:0";
    case ValueKind::Text: case ValueKind::WideText: return "text:" + TextAsUtf8(v);
    case ValueKind::Decimal: return "decimal:" + TextAsUtf8(v);
    case ValueKind::Bytes: {
      std::string out = "bytes:";
      for (auto b : v.bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned>(b));
        out += buffer;
      }
      return out;
    }
    case ValueKind::Time:
      std::snprintf(buffer, sizeof buffer, "time:%04d-%02u-%02u %02u:%02u:%02u.%09u", v.time.year, v.time.month,
                    v.time.day, v.time.hour, v.time.minute, v.time.second, v.time.nanosecond);
      return buffer;
  }
  return "?";
}

}  // namespace zarvo::ado::engine::testing
