// The floors of the database benchmarks: reading (integer, text, real) rows
// the way a careful C client does with each engine's own API, touching every
// value (numbers parsed, text converted to UTF-16) so that the comparison with
// a reader that must produce automation values is fair.
#pragma once

#include <libpq-fe.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

namespace zarvo::bench {

// Checksums of a read, so that two readers can be shown to have read the same.
struct RowSums {
  long long ints = 0;
  double reals = 0;
  std::size_t chars = 0;
  bool operator==(const RowSums& o) const {
    return ints == o.ints && chars == o.chars && std::abs(reals - o.reals) < 1e-3;
  }
};

// sqlite3_step over `query` on the file at `path`, opened read-only.
RowSums ReadPlainSqlite(const std::string& path, const char* query);

// libpq single-row mode over `query` on an open connection.
RowSums ReadPlainLibpq(PGconn* connection, const std::string& query);

// The test PostgreSQL server that tests/services/postgres.sh started
// (ZARVO_TEST_PG_*), or nothing when it is not running.
struct PostgresServer {
  std::string host, port, user, password, db;

  static std::optional<PostgresServer> FromEnvironment();
  std::string ConnectionString() const;  // the component's syntax
  std::string Conninfo() const;          // libpq's syntax
};

}  // namespace zarvo::bench
