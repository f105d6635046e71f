// Prints, from one run, the time to read 1,000,000 rows of (integer,
// 20-character text, real) through the engine cursor (every value turned into
// what the component hands out: text as UTF-16) against the engine's plain
// loop doing the same reads: sqlite3_step, and libpq's single-row mode when
// ZARVO_TEST_PG_HOST/PORT/USER/PASSWORD/DB name a server.
//
// Goals: SQLite engine/plain <= 1.5; PostgreSQL engine/plain <= 1.3.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ado/engine/session.h"
#include "text/code_page.h"

namespace {

using namespace zarvo::ado::engine;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000000;
constexpr int kRuns = 5;

struct Sums {
  long long ints = 0;
  double reals = 0;
  std::size_t chars = 0;
  bool operator==(const Sums& o) const {
    return ints == o.ints && chars == o.chars && std::abs(reals - o.reals) < 1e-3;
  }
};

struct Timing {
  double plain = 1e30, engine = 1e30;  // best of kRuns, seconds
  Sums plain_sums, engine_sums;
};

// Alternates the two readers so that both see the same machine load; keeps
// the best time of each.
Timing Compare(const std::function<Sums()>& plain, const std::function<Sums()>& engine) {
  Timing t;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    t.plain_sums = plain();
    t.plain = std::min(t.plain, std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    t.engine_sums = engine();
    t.engine = std::min(t.engine, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return t;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "ado_engine_bench: %s\n", what.c_str());
  std::exit(1);
}

// Resident set size in bytes, from /proc.
long Resident() {
  long pages_total = 0, pages_resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(f);
  }
  return pages_resident * sysconf(_SC_PAGESIZE);
}

// Largest growth of the resident set while the engine read a result: rows
// that stream leave it flat; a result held whole grows it by tens of MB.
long g_peak_growth = 0;

Sums ReadThroughEngine(Session& session, const std::string& sql) {
  long before = Resident();
  auto result = session.Execute(sql, CommandType::Text);
  if (!result.ok()) Fail(result.error().message);
  Cursor& cursor = *result.value().cursor;
  Sums sums;
  for (long row = 1;; ++row) {
    auto next = cursor.Next();
    if (!next.ok()) Fail(next.error().message);
    if (!next.value()) break;
    sums.ints += cursor.Field(0).as_int;
    sums.chars += TextAsUtf16(cursor.Field(1)).size();
    sums.reals += cursor.Field(2).as_real;
    if (row % 65536 == 0) g_peak_growth = std::max(g_peak_growth, Resident() - before);
  }
  g_peak_growth = std::max(g_peak_growth, Resident() - before);
  return sums;
}

void Report(const char* engine, const Timing& t, double goal) {
  std::printf(
      "%-10s plain %.3f s   engine %.3f s   ratio %.2f (goal <= %.1f)   resident growth while reading %.1f MB%s\n",
      engine, t.plain, t.engine, t.engine / t.plain, goal, g_peak_growth / 1048576.0,
      t.plain_sums == t.engine_sums ? "" : "   CHECKSUMS DIFFER");
  g_peak_growth = 0;
}

void BenchSqlite(const std::filesystem::path& dir) {
  std::string path = (dir / "bench.db").string();
  {
    auto session = OpenSession("Data Source=" + path + ";Mode=ReadWriteCreate");
    if (!session.ok()) Fail(session.error().message);
    auto& s = *session.value();
    for (const char* sql :
         {"CREATE TABLE rows (id INTEGER, name VARCHAR(20), value REAL)",
          "INSERT INTO rows WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
          "SELECT i, printf('name-%015d', i), i * 0.5 FROM n"}) {
      auto r = s.Execute(sql, CommandType::Text);
      if (!r.ok()) Fail(r.error().message);
    }
  }
  const char* query = "SELECT id, name, value FROM rows";

  auto plain = [&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, query, -1, &stmt, nullptr);
    Sums sums;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      sums.ints += sqlite3_column_int64(stmt, 0);
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      sums.chars += zarvo::text::Utf8ToWide({text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1))}).size();
      sums.reals += sqlite3_column_double(stmt, 2);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return sums;
  };
  auto engine = [&] {
    auto session = OpenSession("Data Source=" + path + ";Mode=Read");
    if (!session.ok()) Fail(session.error().message);
    return ReadThroughEngine(*session.value(), query);
  };
  Report("SQLite", Compare(plain, engine), 1.5);
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void BenchPostgres() {
  std::string host = Env("ZARVO_TEST_PG_HOST"), port = Env("ZARVO_TEST_PG_PORT"), user = Env("ZARVO_TEST_PG_USER"),
              password = Env("ZARVO_TEST_PG_PASSWORD"), db = Env("ZARVO_TEST_PG_DB");
  if (host.empty()) {
    std::printf("PostgreSQL skipped: ZARVO_TEST_PG_* not set (run through tests/services/run-with-services)\n");
    return;
  }
  std::string table = "bench_rows_" + std::to_string(getpid());
  auto session = OpenSession("Provider=PostgreSQL;Host=" + host + ";Port=" + port + ";Database=" + db +
                             ";User ID=" + user + ";Password=\"" + password + "\"");
  if (!session.ok()) Fail(session.error().message);
  auto& s = *session.value();
  for (std::string sql : {"CREATE TABLE " + table + " (id INTEGER, name VARCHAR(20), value DOUBLE PRECISION)",
                          "INSERT INTO " + table +
                              " SELECT i, 'name-' || lpad(i::text, 15, '0'), i * 0.5 "
                              "FROM generate_series(1, 1000000) AS i"}) {
    auto r = s.Execute(sql, CommandType::Text);
    if (!r.ok()) Fail(r.error().message);
  }
  std::string query = "SELECT id, name, value FROM " + table;
  std::string conninfo = "host=" + host + " port=" + port + " dbname=" + db + " user=" + user + " password=" + password;

  // Connected once, outside the timing, as the engine's session is: the floor
  // measures reading, not connecting.
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail(PQerrorMessage(conn));
  auto plain = [&] {
    PQsendQuery(conn, query.c_str());
    PQsetSingleRowMode(conn);
    Sums sums;
    while (PGresult* r = PQgetResult(conn)) {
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
  };
  Report("PostgreSQL", Compare(plain, [&] { return ReadThroughEngine(s, query); }), 1.3);
  PQfinish(conn);
  (void)s.Execute("DROP TABLE " + table, CommandType::Text);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/zarvo-bench-XXXXXX";
  if (!mkdtemp(pattern)) Fail("mkdtemp failed");
  std::filesystem::path dir = pattern;
  std::printf("%d rows of (integer, 20-character text, real), best of %d runs\n", kRows, kRuns);
  BenchSqlite(dir);
  BenchPostgres();
  std::filesystem::remove_all(dir);
  return 0;
}
