#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.h"

namespace zarvo::ado::engine::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct BadOpenCase {
  const char* name;
  std::string connection_string;
  const char* fragment;
};

void PrintTo(const BadOpenCase& c, std::ostream* os) { *os << c.name; }

class OpenSessionFailures : public ::testing::TestWithParam<BadOpenCase> {};

TEST_P(OpenSessionFailures, SayWhatIsWrong) {
  ConfigureOdbc();
  auto session = OpenSession(GetParam().connection_string);
  ASSERT_FALSE(session.ok());
  EXPECT_THAT(session.error().message, HasSubstr(GetParam().fragment));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenSessionFailures,
    ::testing::Values(
        BadOpenCase{"Unparsable", "Provider=SQLite;Data Source", "position 17: expected '=' after the key 'Data Source'"},
        BadOpenCase{"UnknownProvider", "Provider=Oracle;Data Source=x", "Unknown provider 'Oracle'"},
        BadOpenCase{"SqliteWithoutDataSource", "Provider=SQLite", "has no Data Source"},
        BadOpenCase{"SqliteUnknownKey", "Data Source=/tmp/x.db;Colour=blue", "Unknown connection string key 'Colour'"},
        BadOpenCase{"SqliteUnknownMode", "Data Source=/tmp/x.db;Mode=Sideways", "Unknown Mode 'Sideways'"},
        BadOpenCase{"SqliteMissingFile", "Data Source=/nonexistent-dir/missing.db",
                    "'/nonexistent-dir/missing.db' does not exist (add Mode=ReadWriteCreate"},
        BadOpenCase{"SqliteCannotCreate", "Data Source=/nonexistent-dir/missing.db;Mode=ReadWriteCreate",
                    "Cannot open '/nonexistent-dir/missing.db'"},
        BadOpenCase{"PostgresUnknownKey", "Provider=PostgreSQL;Host=127.0.0.1;Favourite Colour=blue",
                    "Unknown connection string key 'Favourite Colour'"},
        BadOpenCase{"PostgresNoServer", "Provider=PostgreSQL;Host=127.0.0.1;Port=1;Connect Timeout=2",
                    "PostgreSQL: connection to server at \"127.0.0.1\", port 1 failed"},
        BadOpenCase{"OdbcWithoutDsnOrDriver", "Provider=MSDASQL;Server=x", "names neither a DSN nor a Driver"},
        BadOpenCase{"OdbcUnknownDsn", "Provider=MSDASQL.1;DSN=no_such_dsn", "ODBC: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenSession, PasswordsNeverAppearInFailures) {
  // A refused server connection: libpq's text must not carry the password,
  // whether it came in the string or as the explicit argument.
  const std::string secret = "Sup3r-Secret-Pa55";
  auto in_string = OpenSession("Provider=PostgreSQL;Host=127.0.0.1;Port=1;Password=" + secret);
  ASSERT_FALSE(in_string.ok());
  EXPECT_THAT(in_string.error().message, Not(HasSubstr(secret)));
  auto as_argument = OpenSession("Provider=PostgreSQL;Host=127.0.0.1;Port=1", "someone", secret);
  ASSERT_FALSE(as_argument.ok());
  EXPECT_THAT(as_argument.error().message, Not(HasSubstr(secret)));
  ConfigureOdbc();
  auto odbc = OpenSession("Provider=MSDASQL;DSN=no_such_dsn;PWD=" + secret);
  ASSERT_FALSE(odbc.ok());
  EXPECT_THAT(odbc.error().message, Not(HasSubstr(secret)));
}

// A password with an unquoted ';' reads as a password followed by more
// pairs: no message about the string shows what follows the password key.
TEST(OpenSession, NoMessageShowsWhatFollowsAPassword) {
  ConfigureOdbc();
  const std::string providers[] = {"Provider=SQLite;Data Source=/tmp/never-made.db",
                                   "Provider=PostgreSQL;Host=127.0.0.1;Port=1;User ID=u",
                                   "Provider=MSDASQL;DSN=no_such_dsn"};
  const std::string tails[] = {";Hunter2SecretPW", ";Hunter2SecretPW=x", ";Mode=Hunter2SecretPW",
                               ";Provider=Hunter2SecretPW"};
  for (const std::string& provider : providers) {
    for (const char* key : {"Password", "PWD"}) {
      for (const std::string& tail : tails) {
        std::string text = provider + ";" + key + "=abc" + tail;
        SCOPED_TRACE(text);
        auto session = OpenSession(text);
        ASSERT_FALSE(session.ok());
        EXPECT_THAT(session.error().message, Not(HasSubstr("Hunter2")));
      }
    }
  }
}

// Passwords are kept out of messages by what the drivers quote, not by
// searching messages for the password's text: a short password or one made
// of separators garbles nothing.
TEST(OpenSession, MessagesAreNotMaskedByThePasswordsText) {
  ConfigureOdbc();
  struct Case {
    const char* name;
    std::string connection_string;
    const char* intact;
  };
  const Case providers[] = {
      {"SQLite", "Provider=SQLite;Data Source=/nonexistent-dir/missing.db", "'/nonexistent-dir/missing.db' does not exist"},
      {"PostgreSQL", "Provider=PostgreSQL;Host=127.0.0.1;Port=1;Connect Timeout=2",
       "PostgreSQL: connection to server at \"127.0.0.1\", port 1 failed"},
      {"ODBC", "Provider=MSDASQL;DSN=no_such_dsn", "ODBC: "},
  };
  const char* passwords[] = {"e", "s", "1", "\"a;b\"", "'a=b'", "{a}}b}", "\"q\"\"uote\""};
  for (const Case& c : providers) {
    for (const char* password : passwords) {
      std::string text = c.connection_string + ";Password=" + password;
      SCOPED_TRACE(std::string(c.name) + " with " + text);
      auto session = OpenSession(text);
      ASSERT_FALSE(session.ok());
      EXPECT_THAT(session.error().message, HasSubstr(c.intact));
      EXPECT_THAT(session.error().message, Not(HasSubstr("***")));
    }
  }
}

TEST(OpenSession, ProviderNamesIgnoreCaseAndVersion) {
  EXPECT_EQ(FindDriver("sqlite"), FindDriver(""));
  EXPECT_EQ(FindDriver("MSDASQL.1"), FindDriver("odbc"));
  EXPECT_NE(FindDriver("postgresql"), nullptr);
  EXPECT_EQ(FindDriver("MSDASQL.x"), nullptr);
}

TEST(SqliteOpen, MissingFileIsCreatedOnlyWhenAsked) {
  zarvo::testing::TempDir dir;
  auto path = (dir.path() / "new.db").string();
  EXPECT_FALSE(OpenSession("Data Source=" + path).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  auto created = OpenSession("Data Source=" + path + ";Mode=ReadWriteCreate");
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(OpenSession("Provider=SQLite;Data Source=\"" + path + "\"").ok());
}

TEST(SqliteOpen, ReadModeRefusesWrites) {
  zarvo::testing::TempDir dir;
  auto path = (dir.path() / "ro.db").string();
  {
    auto rw = OpenSession("Data Source=" + path + ";Mode=ReadWriteCreate");
    ASSERT_TRUE(rw.ok());
    ASSERT_TRUE(rw.value()->Execute("CREATE TABLE t (x INTEGER)", CommandType::Text).ok());
  }
  auto ro = OpenSession("Data Source=" + path + ";Mode=Read|Share Deny None");
  ASSERT_TRUE(ro.ok()) << ro.error().message;
  auto write = ro.value()->Execute("INSERT INTO t VALUES (1)", CommandType::Text);
  ASSERT_FALSE(write.ok());
  EXPECT_THAT(write.error().message, HasSubstr("readonly"));
  EXPECT_TRUE(ro.value()->Execute("SELECT * FROM t", CommandType::Text).ok());
}

TEST(SqliteOpen, OnlyTheLastStatementMayReturnRows) {
  auto session = OpenSession("Data Source=:memory:");
  ASSERT_TRUE(session.ok()) << session.error().message;
  auto& s = *session.value();
  auto ok = s.Execute("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1); SELECT x FROM t;", CommandType::Text);
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  ASSERT_NE(ok.value().cursor, nullptr);
  auto bad = s.Execute("SELECT x FROM t; DELETE FROM t", CommandType::Text);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message, HasSubstr("Only the last statement"));
  auto rows = s.Execute("SELECT count(*) FROM t", CommandType::Text);
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE(rows.value().cursor->Next().value());
  EXPECT_EQ(rows.value().cursor->Field(0).as_int, 1);  // the DELETE did not run
}

// Through a data source name of odbc.ini; the account comes from the opening
// call, as a client's Open(string, user, password) gives it.
TEST(OdbcOpen, ADataSourceNameWorksAsWellAsADriver) {
  ZARVO_REQUIRE_POSTGRES();
  ConfigureOdbc();
  auto server = *TestServer();
  auto session = OpenSession("Provider=MSDASQL;DSN=zarvo_postgres", server.user, server.password);
  ASSERT_TRUE(session.ok()) << session.error().message;
  auto result = session.value()->Execute("SELECT 'dsn'", CommandType::Text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_TRUE(result.value().cursor->Next().value());
  EXPECT_EQ(TextAsUtf8(result.value().cursor->Field(0)), "dsn");
}

}  // namespace
}  // namespace zarvo::ado::engine::testing
