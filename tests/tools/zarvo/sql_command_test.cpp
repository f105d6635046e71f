// `zarvo sql` as a user runs it: the database component registered in a
// registry of the test's own, a real SQLite file, the connection string from
// the environment or a file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "run_zarvo.h"
#include "support/regsvr.h"
#include "support/temp_dir.h"

namespace {

using zarvo::testing::RunZarvo;
using zarvo::testing::ZarvoResult;

// Each test gets its own registry from RegistrySandbox and its own TempDir, so the database file
// and the registration both start fresh.
class ZarvoSqlCommand : public zarvo::testing::RegistrySandbox {
 protected:
  // Registers libzado.so from the build's lib directory with regsvr in silent mode; regsvr's
  // captured output is shown only when it exits non-zero.
  void Register() {
    std::string output;
    ASSERT_EQ(zarvo::testing::RunRegsvr("/s " + (zarvo::testing::BuildDir() / "lib" / "libzado.so").string(), &output),
              0)
        << output;
  }
  // Points at app.db in the test's directory; Mode=ReadWriteCreate lets the first statement create
  // the file, and every call of Sql in one test reaches the same database.
  std::string ConnectionVariable() const {
    return "ZARVO_CONNECTION_STRING=Provider=SQLite;Data Source=" + (dir_.path() / "app.db").string() +
           ";Mode=ReadWriteCreate";
  }
  // Runs the statements in order, each as its own argument after '--', with empty standard input
  // and the connection string only from the environment.
  ZarvoResult Sql(const std::vector<std::string>& statements) {
    std::vector<std::string> args{"sql", "--"};
    args.insert(args.end(), statements.begin(), statements.end());
    return RunZarvo(args, "", {ConnectionVariable()});
  }

  zarvo::testing::TempDir dir_;
};

TEST_F(ZarvoSqlCommand, PrintsRowsAsEscapedTabSeparatedTextAndCountsOtherStatements) {
  Register();
  const ZarvoResult r = Sql({"CREATE TABLE t (id INTEGER, name TEXT, amount REAL, data BLOB)",
                             "INSERT INTO t VALUES (1, 'tab\there\\and\nline', 2.5, x'00ff'), (2, NULL, NULL, NULL)",
                             "SELECT id, name, amount, data AS \"the data\" FROM t ORDER BY id"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "id\tname\tamount\tthe data\n"
            "1\ttab\\there\\\\and\\nline\t2.5\t\\x00ff\n"
            "2\t\\N\t\\N\t\\N\n");
  EXPECT_EQ(r.err, "2 rows affected\n");
}

// CREATE succeeds, the second INSERT fails and the third never runs: a fresh run counting rows
// finds 0, so the table exists but 7 was not inserted.
TEST_F(ZarvoSqlCommand, TheFirstFailingStatementEndsTheCommandWithTheDatabasesMessage) {
  Register();
  const ZarvoResult failed = Sql({"CREATE TABLE t (id INTEGER)", "INSERT INTO t VALUES (no_such_column)",
                                  "INSERT INTO t VALUES (7)"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("zarvo sql: "), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("no_such_column"), std::string::npos) << failed.err;
  const ZarvoResult after = Sql({"SELECT COUNT(*) AS n FROM t"});
  EXPECT_EQ(after.out, "n\n0\n");
}

// The environment still names app.db while the file names other.db; both spellings of the option,
// the path as a separate argument and after '=', are tried.
TEST_F(ZarvoSqlCommand, TakesTheConnectionStringFromAFileBeforeTheEnvironment) {
  Register();
  const std::string file = (dir_.path() / "connection.txt").string();
  std::ofstream(file) << "Provider=SQLite;Data Source=" << (dir_.path() / "other.db").string()
                      << ";Mode=ReadWriteCreate\n";
  for (const std::vector<std::string>& option : {std::vector<std::string>{"--connection-file", file},
                                                 std::vector<std::string>{"--connection-file=" + file}}) {
    std::vector<std::string> args{"sql"};
    args.insert(args.end(), option.begin(), option.end());
    args.push_back("SELECT 'other' AS db");
    const ZarvoResult r = RunZarvo(args, "", {ConnectionVariable()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "db\nother\n");
  }
}

TEST_F(ZarvoSqlCommand, ExplainsWhatIsMissing) {
  // Runs before Register, so the component is missing; each later case then lacks one other thing.
  const ZarvoResult unregistered = RunZarvo({"sql", "SELECT 1"}, "", {ConnectionVariable()});
  EXPECT_EQ(unregistered.status, 1);
  EXPECT_NE(unregistered.err.find("the database component is not registered"), std::string::npos) << unregistered.err;

  Register();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* message;
    int status = 1;  // 2: the command line is wrong
  };
  const std::string connection = ConnectionVariable();
  // An empty ZARVO_CONNECTION_STRING replaces the inherited one and counts as no connection
  // string; only the command-line faults give status 2.
  const Case cases[] = {
      {"no statement", {"sql"}, {connection}, "no statement given", 2},
      {"no connection string", {"sql", "SELECT 1"}, {"ZARVO_CONNECTION_STRING="}, "no connection string"},
      {"unknown option", {"sql", "--verbose", "SELECT 1"}, {connection}, "unknown option '--verbose'", 2},
      {"unreadable file", {"sql", "--connection-file", "/nonexistent/c.txt", "SELECT 1"}, {connection},
       "cannot read connection file '/nonexistent/c.txt'"},
  };
  // Every failure, whatever its status, leaves standard output empty.
  for (const Case& c : cases) {
    const ZarvoResult r = RunZarvo(c.args, "", c.env);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

// What the component reports through its error information reaches the
// user as one line, with nothing of a password and nothing garbled.
TEST_F(ZarvoSqlCommand, ConnectionFailuresAreOneLineWithoutThePassword) {
  Register();
  struct Case {
    const char* what;
    std::string connection_string;
    const char* shown;
  };
  // The first two strings put Hunter2 after a ';' inside the password, so it is parsed as a key of
  // its own; the third fails at connect time against port 1 within a two-second Connect Timeout.
  const Case cases[] = {
      {"password with an unquoted ';'", "Provider=PostgreSQL;Host=127.0.0.1;Port=1;User ID=u;Password=abc;Hunter2SecretPW",
       "Invalid connection string"},
      {"the same on SQLite", "Provider=SQLite;Data Source=" + (dir_.path() / "x.db").string() + ";Password=abc;Hunter2=x",
       "Unknown connection string key"},
      {"unreachable server, one-letter password", "Provider=PostgreSQL;Host=127.0.0.1;Port=1;Connect Timeout=2;Password=e",
       "PostgreSQL: connection to server at \"127.0.0.1\", port 1 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZarvoResult r = RunZarvo({"sql", "SELECT 1"}, "", {"ZARVO_CONNECTION_STRING=" + c.connection_string});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    // Neither the password fragment nor a masked form of stars may appear, and the first newline
    // must be the last character, so the message is one line.
    EXPECT_EQ(r.err.find("Hunter2"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("***"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
