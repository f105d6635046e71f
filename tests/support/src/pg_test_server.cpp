#include "support/pg_test_server.h"

#include <cstdlib>

namespace zarvo::testing {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::optional<PgTestServer> PgTestServerFromEnvironment() {
  PgTestServer s{Env("ZARVO_TEST_PG_HOST"),     Env("ZARVO_TEST_PG_PORT"), Env("ZARVO_TEST_PG_USER"),
                 Env("ZARVO_TEST_PG_PASSWORD"), Env("ZARVO_TEST_PG_DB"),   Env("ZARVO_TEST_PG_READER"),
                 Env("ZARVO_TEST_PG_READER_PASSWORD")};
  if (s.host.empty() || s.port.empty() || s.user.empty() || s.database.empty()) return std::nullopt;
  return s;
}

bool RunningInCi() { return Env("CI") == "true"; }

}  // namespace zarvo::testing
