// The connection's database: Active, ExecuteSQL, ExecuteSP and the relay of
// the component's events, one body run against every engine.
#include <gtest/gtest.h>

#include <unistd.h>

#include "automation/variant.h"
#include "connection_fixture.h"
#include "engine_fixture.h"

namespace zarvo::connection::testing {
namespace {

using ado::engine::testing::ConfigureOdbc;
using ado::engine::testing::ConnectionTextFor;
using ado::engine::testing::Engine;
using ado::engine::testing::EngineName;
using ado::engine::testing::UsesServer;

constexpr char kNotConnected[] = "No se puede ejecutar consultas a la base de datos si no se está conectado a ella";

class ConnectionDatabaseTest : public RegisteredServer, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    if (UsesServer(GetParam())) ZARVO_REQUIRE_POSTGRES();
    RegisteredServer::SetUp();
    if (GetParam() == Engine::OdbcSqlite || GetParam() == Engine::OdbcPostgres) ConfigureOdbc();
    connection_ = NewConnection();
    ASSERT_EQ(connection_->QueryInterface(IID_IUnknown, self_.put_void()), S_OK);
    const std::string text = ConnectionTextFor(GetParam(), (registry_dir() / "database.db").string());
    ASSERT_EQ(connection_->put_ConnectionString(Bstr(Wide(text)).get()), S_OK);
    manager_ = com::Make<ManagerStandIn>(log_);
    first_ = com::Make<Subscriber>("first", log_);
    failing_ = com::Make<Subscriber>("failing", log_, true);
    first_->expected_unknown = failing_->expected_unknown = self_.get();
    ASSERT_EQ(connection_->SetIOrvoConnections(manager_.get()), S_OK);
    Subscribe(connection_.get(), first_.get());
    Subscribe(connection_.get(), failing_.get());
  }
  void TearDown() override {
    if (connection_) {
      if (!tables_.empty() && SetActive(VARIANT_TRUE) == S_OK) {
        for (const auto& table : tables_) Execute("DROP TABLE IF EXISTS " + table);
      }
      connection_->SetIOrvoConnections(nullptr);
      self_.reset();
      EXPECT_EQ(FinalRelease(connection_), 0u);
    }
    EXPECT_EQ(FinalRelease(manager_), 0u);
    EXPECT_EQ(FinalRelease(first_), 0u);
    EXPECT_EQ(FinalRelease(failing_), 0u);
    RegisteredServer::TearDown();
  }

  HRESULT SetActive(VARIANT_BOOL value) { return connection_->put_Active(value); }
  bool Active() {
    VARIANT_BOOL value = VARIANT_FALSE;
    EXPECT_EQ(connection_->get_Active(&value), S_OK);
    return value == VARIANT_TRUE;
  }
  struct Outcome {
    HRESULT result;
    bool rows;
  };
  Outcome Execute(const std::string& sql, ComPtr<_Recordset>* rs = nullptr, bool procedure = false) {
    ComPtr<_Recordset> own;
    ComPtr<_Recordset>& target = rs == nullptr ? own : *rs;
    _Recordset* raw = target.detach();
    VARIANT_BOOL rows = VARIANT_FALSE;
    const Bstr statement(Wide(sql));
    const HRESULT result = procedure ? connection_->ExecuteSP(statement.get(), &raw, &rows)
                                     : connection_->ExecuteSQL(statement.get(), &raw, &rows);
    target.attach(raw);
    return {result, rows == VARIANT_TRUE};
  }
  std::string Table(const std::string& base) {
    tables_.push_back(base + "_" + std::to_string(getpid()));
    Execute("DROP TABLE IF EXISTS " + tables_.back());
    return tables_.back();
  }
  // The text of field 0 of the current row.
  static std::string FirstValue(_Recordset* rs) {
    ComPtr<Fields> fields;
    EXPECT_EQ(rs->get_Fields(fields.put()), S_OK);
    automation::Variant index(LONG{0});
    ComPtr<Field> field;
    EXPECT_EQ(fields->get_Item(index.get(), field.put()), S_OK);
    automation::Variant value;
    EXPECT_EQ(field->get_Value(value.put()), S_OK);
    return Utf8(value.ChangeType(VT_BSTR).get().bstrVal);
  }

  ComPtr<IOrvoConnection> connection_;
  ComPtr<IUnknown> self_;
  ComPtr<ManagerStandIn> manager_;
  ComPtr<Subscriber> first_;
  ComPtr<Subscriber> failing_;
  std::vector<std::string> tables_;
};

TEST_P(ConnectionDatabaseTest, ActiveOpensAndClosesWithEveryEventRelayedInOrder) {
  EXPECT_FALSE(Active());
  ASSERT_EQ(SetActive(VARIANT_TRUE), S_OK) << LastErrorText();
  EXPECT_TRUE(Active());
  EXPECT_EQ(log_, (EventLog{"manager:WillConnect", "first:208", "failing:208", "manager:ConnectedComplete",
                            "first:205", "failing:205"}));
  log_.clear();
  // Asking for the state it already has calls nothing.
  ASSERT_EQ(SetActive(static_cast<VARIANT_BOOL>(1)), S_OK);
  EXPECT_TRUE(log_.empty());
  ASSERT_EQ(SetActive(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(Active());
  EXPECT_EQ(log_, (EventLog{"manager:Disconnect", "first:206", "failing:206"}));
  log_.clear();
  ASSERT_EQ(SetActive(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(log_.empty());
}

TEST_P(ConnectionDatabaseTest, ExecuteSqlAnswersWhetherTheStatementReturnedRows) {
  ComPtr<_Recordset> rs;
  const Outcome closed = Execute("SELECT 1", &rs);
  EXPECT_EQ(closed.result, E_UNEXPECTED);
  EXPECT_EQ(LastErrorText(), kNotConnected);
  EXPECT_FALSE(rs);

  ASSERT_EQ(SetActive(VARIANT_TRUE), S_OK) << LastErrorText();
  const std::string table = Table("orvo_exec");
  log_.clear();
  const Outcome created = Execute("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(20))", &rs);
  ASSERT_EQ(created.result, S_OK) << LastErrorText();
  EXPECT_FALSE(created.rows);
  EXPECT_EQ(log_, (EventLog{"manager:WillExecute", "first:204", "failing:204", "manager:ExecuteComplete",
                            "first:207", "failing:207"}));
  ASSERT_EQ(Execute("INSERT INTO " + table + " VALUES (7, 'siete')").result, S_OK);
  const Outcome selected = Execute("SELECT name FROM " + table, &rs);
  ASSERT_EQ(selected.result, S_OK) << LastErrorText();
  EXPECT_TRUE(selected.rows);
  ASSERT_TRUE(rs);
  EXPECT_EQ(FirstValue(rs.get()), "siete");
}

TEST_P(ConnectionDatabaseTest, AFailingStatementFailsTheMemberAndKeepsTheCallersRecordset) {
  ASSERT_EQ(SetActive(VARIANT_TRUE), S_OK) << LastErrorText();
  ComPtr<_Recordset> rs;
  ASSERT_EQ(Execute("SELECT 42", &rs).result, S_OK);
  _Recordset* before = rs.get();
  const Outcome faulty = Execute("SELEKT nonsense FROM nowhere", &rs);
  EXPECT_TRUE(FAILED(faulty.result));
  EXPECT_NE(faulty.result, E_UNEXPECTED) << "the component's own code is kept";
  EXPECT_FALSE(LastErrorText().empty());
  EXPECT_EQ(rs.get(), before);
  EXPECT_EQ(FirstValue(rs.get()), "42");

  ComPtr<_Recordset> none;
  EXPECT_TRUE(FAILED(Execute("INSERT INTO no_such_table VALUES (1)", &none).result));
  EXPECT_FALSE(none);
}

TEST_P(ConnectionDatabaseTest, TransactionsBegunThroughTheComponentAreRelayed) {
  ASSERT_EQ(SetActive(VARIANT_TRUE), S_OK) << LastErrorText();
  ComPtr<_Connection> component;
  ASSERT_EQ(connection_->get_ConnectionObject(component.put()), S_OK);
  log_.clear();
  LONG level = 0;
  ASSERT_EQ(component->BeginTrans(&level), S_OK);
  ASSERT_EQ(component->CommitTrans(), S_OK);
  ASSERT_EQ(component->BeginTrans(&level), S_OK);
  ASSERT_EQ(component->RollbackTrans(), S_OK);
  EXPECT_EQ(log_, (EventLog{"manager:BeginTransComplete", "first:201", "failing:201", "manager:CommitTransComplete",
                            "first:202", "failing:202", "manager:BeginTransComplete", "first:201", "failing:201",
                            "manager:RollbackTransComplete", "first:203", "failing:203"}));
}

TEST_P(ConnectionDatabaseTest, ASubscriberMayCloseTheConnectionFromInsideAnEvent) {
  ASSERT_EQ(SetActive(VARIANT_TRUE), S_OK) << LastErrorText();
  first_->on_next_event = [&] { EXPECT_EQ(SetActive(VARIANT_FALSE), S_OK); };
  log_.clear();
  Execute("SELECT 1");
  EXPECT_FALSE(Active());
  ASSERT_EQ(SetActive(VARIANT_TRUE), S_OK) << LastErrorText();
  EXPECT_EQ(Execute("SELECT 1").result, S_OK);
}

TEST_P(ConnectionDatabaseTest, StoredProceduresRunWhereTheEngineHasThem) {
  ASSERT_EQ(SetActive(VARIANT_TRUE), S_OK) << LastErrorText();
  if (!UsesServer(GetParam())) {
    EXPECT_TRUE(FAILED(Execute("anything", nullptr, true).result));
    EXPECT_FALSE(LastErrorText().empty());
    return;
  }
  const std::string table = Table("orvo_sp");
  const std::string procedure = "orvo_add_" + std::to_string(getpid());
  const std::string function = "orvo_count_" + std::to_string(getpid());
  ASSERT_EQ(Execute("CREATE TABLE " + table + " (n INTEGER)").result, S_OK);
  ASSERT_EQ(Execute("CREATE OR REPLACE PROCEDURE " + procedure + "() LANGUAGE SQL AS $$ INSERT INTO " + table +
                    " VALUES (5) $$")
                .result,
            S_OK)
      << LastErrorText();
  ASSERT_EQ(Execute("CREATE OR REPLACE FUNCTION " + function + "() RETURNS bigint LANGUAGE SQL AS $$ SELECT count(*) FROM " +
                    table + " $$")
                .result,
            S_OK)
      << LastErrorText();
  // The PostgreSQL ODBC driver turns {CALL ...} into a function call, which
  // a procedure refuses: there the table gets its row directly.
  if (GetParam() == Engine::Postgres) {
    EXPECT_EQ(Execute(procedure, nullptr, true).result, S_OK) << LastErrorText();
  } else {
    ASSERT_EQ(Execute("INSERT INTO " + table + " VALUES (5)").result, S_OK);
  }
  ComPtr<_Recordset> rs;
  const Outcome counted = Execute(function, &rs, true);
  ASSERT_EQ(counted.result, S_OK) << LastErrorText();
  EXPECT_TRUE(counted.rows);
  EXPECT_EQ(FirstValue(rs.get()), "1");
  Execute("DROP PROCEDURE " + procedure);
  Execute("DROP FUNCTION " + function);
}

TEST_P(ConnectionDatabaseTest, AKilledServerSessionFailsTheNextStatementAndReconnects) {
  if (!UsesServer(GetParam())) GTEST_SKIP() << "an embedded engine has no session to kill";
  ASSERT_EQ(SetActive(VARIANT_TRUE), S_OK) << LastErrorText();
  ComPtr<_Recordset> rs;
  ASSERT_EQ(Execute("SELECT pg_backend_pid()", &rs).result, S_OK) << LastErrorText();
  const std::string pid = FirstValue(rs.get());
  rs.reset();

  ComPtr<IOrvoConnection> killer = NewConnection();
  Bstr text;
  ASSERT_EQ(connection_->get_ConnectionString(text.put()), S_OK);
  ASSERT_EQ(killer->put_ConnectionString(text.get()), S_OK);
  ASSERT_EQ(killer->put_Active(VARIANT_TRUE), S_OK);
  VARIANT_BOOL rows = VARIANT_FALSE;
  _Recordset* raw = nullptr;
  ASSERT_EQ(killer->ExecuteSQL(Bstr(Wide("SELECT pg_terminate_backend(" + pid + ")")).get(), &raw, &rows), S_OK);
  ComPtr<_Recordset> terminated;
  terminated.attach(raw);
  terminated.reset();
  EXPECT_EQ(FinalRelease(killer), 0u);

  const Outcome lost = Execute("SELECT 1");
  EXPECT_TRUE(FAILED(lost.result));
  EXPECT_FALSE(LastErrorText().empty());
  ASSERT_EQ(SetActive(VARIANT_FALSE), S_OK) << LastErrorText();
  ASSERT_EQ(SetActive(VARIANT_TRUE), S_OK) << LastErrorText();
  EXPECT_EQ(Execute("SELECT 1").result, S_OK) << LastErrorText();
}

INSTANTIATE_TEST_SUITE_P(Engines, ConnectionDatabaseTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::OdbcSqlite, Engine::OdbcPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) { return EngineName(info.param); });

}  // namespace
}  // namespace zarvo::connection::testing
