// The PostgreSQL server the tests use (tests/services/postgres.sh starts it
// and describes it in ZARVO_TEST_PG_*), for every test that needs one.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarvo::testing {

// The test server from the environment (ZARVO_TEST_PG_*), if configured.
struct PgTestServer {
  std::string host, port, user, password, database;
  // A role that may log in but has been granted nothing (may be empty when
  // the service script predates it): ZARVO_TEST_PG_READER / _READER_PASSWORD.
  std::string reader, reader_password;
};
std::optional<PgTestServer> PgTestServerFromEnvironment();

// True under continuous integration (CI=true), where a missing service fails
// a test instead of skipping it.
bool RunningInCi();

}  // namespace zarvo::testing

// Skips a test that needs the test server when it is not configured, and
// fails it instead under CI=true: continuous integration must not pass by
// skipping.
#define ZARVO_REQUIRE_PG_TEST_SERVER()                                                                   \
  do {                                                                                                   \
    if (!::zarvo::testing::PgTestServerFromEnvironment()) {                                              \
      if (::zarvo::testing::RunningInCi())                                                               \
        GTEST_FAIL() << "ZARVO_TEST_PG_* is not set under CI=true: source tests/services/postgres.sh";   \
      GTEST_SKIP() << "no PostgreSQL test server: run under tests/services/run-with-services";           \
    }                                                                                                    \
  } while (0)
