#include "plain_readers.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdlib>

#include "text/code_page.h"

namespace zarvo::bench {

RowSums ReadPlainSqlite(const std::string& path, const char* query) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, query, -1, &stmt, nullptr);
  RowSums sums;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    sums.ints += sqlite3_column_int64(stmt, 0);
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    sums.chars += zarvo::text::Utf8ToWide({text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1))}).size();
    sums.reals += sqlite3_column_double(stmt, 2);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return sums;
}

RowSums ReadPlainLibpq(PGconn* connection, const std::string& query) {
  PQsendQuery(connection, query.c_str());
  PQsetSingleRowMode(connection);
  RowSums sums;
  while (PGresult* r = PQgetResult(connection)) {
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      long long id = 0;
      const char* v = PQgetvalue(r, 0, 0);
      std::from_chars(v, v + PQgetlength(r, 0, 0), id);
      sums.ints += id;
      sums.chars +=
          zarvo::text::Utf8ToWide({PQgetvalue(r, 0, 1), static_cast<std::size_t>(PQgetlength(r, 0, 1))}).size();
      double d = 0;
      v = PQgetvalue(r, 0, 2);
      std::from_chars(v, v + PQgetlength(r, 0, 2), d);
      sums.reals += d;
    }
    PQclear(r);
  }
  return sums;
}

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

std::optional<PostgresServer> PostgresServer::FromEnvironment() {
  PostgresServer s{Env("ZARVO_TEST_PG_HOST"), Env("ZARVO_TEST_PG_PORT"), Env("ZARVO_TEST_PG_USER"),
                   Env("ZARVO_TEST_PG_PASSWORD"), Env("ZARVO_TEST_PG_DB")};
  if (s.host.empty()) return std::nullopt;
  return s;
}

std::string PostgresServer::ConnectionString() const {
  return "Provider=PostgreSQL;Host=" + host + ";Port=" + port + ";Database=" + db + ";User ID=" + user +
         ";Password=\"" + password + "\"";
}

std::string PostgresServer::Conninfo() const {
  return "host=" + host + " port=" + port + " dbname=" + db + " user=" + user + " password=" + password;
}

}  // namespace zarvo::bench
