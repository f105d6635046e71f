// Prints, from one run, the time to read 1,000,000 rows of (integer,
// 20-character text, real) through the engine cursor (every value turned into
// what the component hands out: text as UTF-16) against the engine's plain
// loop doing the same reads: sqlite3_step, and libpq's single-row mode when
// ZARVO_TEST_PG_HOST/PORT/USER/PASSWORD/DB name a server.
//
// Goals: SQLite engine/plain <= 1.5; PostgreSQL engine/plain <= 1.3.
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ado/engine/session.h"
#include "plain_readers.h"
#include "text/code_page.h"

namespace {

using namespace zarvo::ado::engine;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000000;
constexpr int kRuns = 5;

using Sums = zarvo::bench::RowSums;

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

  auto plain = [&] { return zarvo::bench::ReadPlainSqlite(path, query); };
  auto engine = [&] {
    auto session = OpenSession("Data Source=" + path + ";Mode=Read");
    if (!session.ok()) Fail(session.error().message);
    return ReadThroughEngine(*session.value(), query);
  };
  Report("SQLite", Compare(plain, engine), 1.5);
}

void BenchPostgres() {
  auto server = zarvo::bench::PostgresServer::FromEnvironment();
  if (!server) {
    std::printf("PostgreSQL skipped: ZARVO_TEST_PG_* not set (run through tests/services/run-with-services)\n");
    return;
  }
  std::string table = "bench_rows_" + std::to_string(getpid());
  auto session = OpenSession(server->ConnectionString());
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

  // Connected once, outside the timing, as the engine's session is: the floor
  // measures reading, not connecting.
  PGconn* conn = PQconnectdb(server->Conninfo().c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail(PQerrorMessage(conn));
  auto plain = [&] { return zarvo::bench::ReadPlainLibpq(conn, query); };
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
