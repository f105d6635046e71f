// "Test Connection" on the sheet's Connection tab: a session opened through
// the engine for the settings on the sheet, against a real SQLite file and
// the real PostgreSQL test server, directly and through ODBC.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDialog>
#include <QPushButton>
#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "sheet_fixture.h"

namespace zarvo::oledb::testing {
namespace {

using ado::engine::testing::ConfigureOdbc;
using ado::engine::testing::ConnectionTextFor;
using ado::engine::testing::Engine;
using ado::engine::testing::EngineName;
using ado::engine::testing::UsesServer;

// Each test gets its own temporary directory for the database files it opens.
class TestConnection : public PropertySheet {
 protected:
  // Presses "Test Connection" on a sheet opened for `text`, then cancels;
  // answers the message the sheet showed.
  std::string Test(const std::string& text) {
    ComPtr<IUnknown> data_source = DataSourceFor(text);
    // Cleared so that only the messages shown after this press are counted.
    boxes_.clear();
    EXPECT_EQ(PromptOn(data_source,
                       [](QDialog* sheet) {
                         Child<QPushButton>(sheet, "testConnection")->click();
                         // The sheet must still be open after the button is pressed; rejecting it
                         // then makes PromptDataSource answer DB_E_CANCELED.
                         EXPECT_TRUE(sheet->isVisible());
                         sheet->reject();
                       }),
              DB_E_CANCELED);
    // Exactly one message box is expected. If none was shown, an empty string is returned so the
    // caller's comparison fails instead of indexing past the end.
    EXPECT_EQ(boxes_.size(), 1u);
    return boxes_.empty() ? std::string() : boxes_[0];
  }

  zarvo::testing::TempDir dir_;
};

TEST_F(TestConnection, SucceedsOnARealSqliteFile) {
  const std::string path = (dir_.path() / "real.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The file is made and given a table before the test, so the connection opens an existing
  // database.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(Test("Provider=SQLite;Data Source=" + path), "Test connection succeeded.");
}

TEST_F(TestConnection, ReportsTheEnginesMessageForAMissingFile) {
  const std::string path = (dir_.path() / "missing.db").string();
  const std::string message = Test("Provider=SQLite;Data Source=" + path);
  EXPECT_NE(message.find("Test connection failed"), std::string::npos) << message;
  // The engine's own message is expected in the box, recognised here by the word SQLite.
  EXPECT_NE(message.find("SQLite"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(path));  // testing must not create the database
}

TEST_F(TestConnection, NeverShowsThePasswordOfAnUnreachableServer) {
  const std::string message = Test(
      "Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=x;User ID=ana;Password=pw-do-not-show;Connect Timeout=2");
  EXPECT_NE(message.find("Test connection failed"), std::string::npos) << message;
  EXPECT_EQ(message.find("pw-do-not-show"), std::string::npos) << message;
}

// The same button for every provider the sheet offers.
class TestConnectionOnEngine : public TestConnection, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    TestConnection::SetUp();
    // Engines that use the server need the PostgreSQL test server; ODBC engines also need the ODBC
    // configuration set up before a connection is tried.
    if (UsesServer(GetParam())) ZARVO_REQUIRE_POSTGRES();
    if (GetParam() == Engine::OdbcSqlite || GetParam() == Engine::OdbcPostgres) ConfigureOdbc();
  }
  std::string Text(const std::string& password = {}) {
    // Each engine gets its connection text for the same file path; the password is empty unless
    // one is passed.
    return ConnectionTextFor(GetParam(), (dir_.path() / "test.db").string(), password);
  }
};

TEST_P(TestConnectionOnEngine, SucceedsWithTheRightSettings) {
  if (GetParam() == Engine::OdbcSqlite) {
    // The ODBC driver opens an existing file.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "test.db").c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
  }
  // The success message is compared in full, not only by prefix.
  EXPECT_EQ(Test(Text()), "Test connection succeeded.");
}

using TestConnectionOnServer = TestConnectionOnEngine;

// The same fixture under a second name, so this test can be instantiated with only the server
// engines.
TEST_P(TestConnectionOnServer, AWrongPasswordFailsWithoutShowingIt) {
  const std::string message = Test(Text("wrong-pw-do-not-show"));
  EXPECT_NE(message.find("Test connection failed"), std::string::npos) << message;
  EXPECT_EQ(message.find("wrong-pw-do-not-show"), std::string::npos) << message;
}

// Gives the test-name suffix for each engine parameter.
std::string NameOf(const ::testing::TestParamInfo<Engine>& info) { return EngineName(info.param); }

// SucceedsWithTheRightSettings runs for all four engines.
INSTANTIATE_TEST_SUITE_P(Engines, TestConnectionOnEngine,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::OdbcSqlite, Engine::OdbcPostgres),
                         NameOf);
// Only the two engines reached through the server get the wrong-password test.
INSTANTIATE_TEST_SUITE_P(Servers, TestConnectionOnServer, ::testing::Values(Engine::Postgres, Engine::OdbcPostgres),
                         NameOf);

}  // namespace
}  // namespace zarvo::oledb::testing
