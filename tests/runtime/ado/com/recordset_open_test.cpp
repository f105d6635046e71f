// Recordset.Open on a standalone recordset, against every engine: on a
// connection object or from a connection string, what cursor and lock types
// become, ActiveConnection, and the errors a client meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation/oleauto.h"
#include "automation/variant.h"
#include "component_fixture.h"

namespace zarvo::ado::testing {
namespace {

using zarvo::automation::Variant;

Variant Text(const std::string& text) { return Variant(W(text)); }
Variant Object(IDispatch* object) { return Variant(object); }
const VARIANT& Missing() {
  static VARIANT missing = [] {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
  }();
  return missing;
}

class RecordsetOpen : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    connection_ = Connect();
    ASSERT_TRUE(connection_);
    table_ = Table("opened");
    Run(connection_.get(), "CREATE TABLE " + table_ + " (id INTEGER, label VARCHAR(10))");
    Run(connection_.get(), "INSERT INTO " + table_ + " VALUES (1, 'uno'), (2, 'dos')");
    expected_ = Rows(connection_.get(), Select());
    ASSERT_EQ(expected_.size(), 2u);
    ASSERT_EQ(CoCreateInstance(CLSID_Recordset, nullptr, CLSCTX_INPROC_SERVER, IID__Recordset, rs_.put_void()), S_OK);
  }
  void TearDown() override {
    if (connection_) {
      EXPECT_EQ(FinalRelease(rs_), 0u);
      EXPECT_EQ(FinalRelease(connection_), 0u);
    }
    ComponentTest::TearDown();
  }

  std::string Select() const { return "SELECT id, label FROM " + table_ + " ORDER BY id"; }
  HRESULT Open(const VARIANT& source, const VARIANT& connection, CursorTypeEnum cursor = adOpenForwardOnly,
               LockTypeEnum lock = adLockReadOnly, LONG options = adCmdText) {
    return rs_->Open(source, connection, cursor, lock, options);
  }
  LONG RecordsetState() {
    LONG state = -1;
    EXPECT_EQ(rs_->get_State(&state), S_OK);
    return state;
  }
  // ActiveConnection as a connection object (null when it is none).
  ComPtr<_Connection> Active() {
    Variant value;
    EXPECT_EQ(rs_->get_ActiveConnection(value.put()), S_OK);
    ComPtr<_Connection> c;
    if (value.vt() == VT_DISPATCH && value.get().pdispVal != nullptr) {
      EXPECT_EQ(value.get().pdispVal->QueryInterface(IID__Connection, c.put_void()), S_OK);
    }
    return c;
  }

  ComPtr<_Connection> connection_;
  ComPtr<_Recordset> rs_;
  std::string table_;
  std::vector<std::string> expected_;
};

TEST_P(RecordsetOpen, OnAConnectionObjectReadsTheRowsAndNamesTheConnection) {
  ASSERT_EQ(Open(Text(Select()).get(), Object(connection_.get()).get()), S_OK) << LastErrorText();
  EXPECT_EQ(RecordsetState(), adStateOpen);
  EXPECT_EQ(Active().get(), connection_.get());
  EXPECT_EQ(ReadRows(rs_.get()), expected_);
  EXPECT_EQ(rs_->Close(), S_OK);
  EXPECT_EQ(RecordsetState(), adStateClosed);
  LONG state = -1;
  connection_->get_State(&state);
  EXPECT_EQ(state, adStateOpen) << "closing the recordset leaves the client's connection open";

  // Open again from the properties: the connection it keeps, the source it ran.
  ASSERT_EQ(Open(Missing(), Missing()), S_OK) << LastErrorText();
  EXPECT_EQ(ReadRows(rs_.get()), expected_);
  EXPECT_EQ(rs_->Close(), S_OK);
}

TEST_P(RecordsetOpen, TableNameWithAdCmdTableAndPropertiesSetBeforehand) {
  Bstr table(W(table_));
  ASSERT_EQ(rs_->put_Source(table.get()), S_OK);
  ASSERT_EQ(rs_->putref_ActiveConnection(connection_.get()), S_OK);
  ASSERT_EQ(Open(Missing(), Missing(), adOpenUnspecified, adLockUnspecified, adCmdTable), S_OK) << LastErrorText();
  Variant source;
  ASSERT_EQ(rs_->get_Source(source.put()), S_OK);
  EXPECT_EQ(Describe(source.get()), "str:" + table_);
  std::vector<std::string> rows = ReadRows(rs_.get());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, expected_);
}

TEST_P(RecordsetOpen, FromAConnectionStringOpensAConnectionThatClosesWithTheRecordset) {
  ASSERT_EQ(Open(Text(Select()).get(), Text(ConnectionText()).get()), S_OK) << LastErrorText();
  ComPtr<_Connection> own = Active();
  ASSERT_TRUE(own);
  EXPECT_NE(own.get(), connection_.get());
  LONG state = -1;
  own->get_State(&state);
  EXPECT_EQ(state, adStateOpen);
  EXPECT_EQ(ReadRows(rs_.get()), expected_);
  EXPECT_EQ(rs_->Close(), S_OK);
  own->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  // Reopening without arguments opens a fresh connection from the same string.
  ASSERT_EQ(Open(Missing(), Missing()), S_OK) << LastErrorText();
  EXPECT_NE(Active().get(), own.get());
  EXPECT_EQ(ReadRows(rs_.get()), expected_);
  EXPECT_EQ(FinalRelease(own), 0u);
}

TEST_P(RecordsetOpen, EveryCursorAndLockTypeIsServedForwardOnlyAndReadOnly) {
  struct Case {
    CursorTypeEnum cursor;
    LockTypeEnum lock;
    HRESULT expected;
  };
  const Case cases[] = {
      {adOpenForwardOnly, adLockReadOnly, S_OK},
      {adOpenUnspecified, adLockUnspecified, S_OK},
      {adOpenKeyset, adLockOptimistic, S_OK},
      {adOpenDynamic, adLockPessimistic, S_OK},
      {adOpenStatic, adLockBatchOptimistic, S_OK},
      {static_cast<CursorTypeEnum>(4), adLockReadOnly, kInvalidArgument},
      {static_cast<CursorTypeEnum>(-2), adLockReadOnly, kInvalidArgument},
      {adOpenForwardOnly, static_cast<LockTypeEnum>(0), kInvalidArgument},
      {adOpenForwardOnly, static_cast<LockTypeEnum>(5), kInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cursor " + std::to_string(c.cursor) + ", lock " + std::to_string(c.lock));
    ASSERT_EQ(Open(Text(Select()).get(), Object(connection_.get()).get(), c.cursor, c.lock), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(RecordsetState(), adStateClosed);
      continue;
    }
    CursorTypeEnum cursor = adOpenUnspecified;
    LockTypeEnum lock = adLockUnspecified;
    EXPECT_EQ(rs_->get_CursorType(&cursor), S_OK);
    EXPECT_EQ(rs_->get_LockType(&lock), S_OK);
    EXPECT_EQ(cursor, adOpenForwardOnly);
    EXPECT_EQ(lock, adLockReadOnly);
    EXPECT_EQ(ReadRows(rs_.get()), expected_);
    EXPECT_EQ(rs_->Close(), S_OK);
  }
}

TEST_P(RecordsetOpen, BadArgumentsFailClearlyAndLeaveItClosed) {
  ComPtr<_Connection> closed = NewConnection();
  ComPtr<_Recordset> other;
  ASSERT_EQ(CoCreateInstance(CLSID_Recordset, nullptr, CLSCTX_INPROC_SERVER, IID__Recordset, other.put_void()),
            S_OK);
  struct Case {
    const char* what;
    Variant source;
    Variant connection;
    LONG options;
    HRESULT expected;
  };
  std::vector<Case> cases = {
      {"no connection at all", Text(Select()), Variant(), adCmdText, kInvalidConnection},
      {"a closed connection", Text(Select()), Object(closed.get()), adCmdText, kInvalidConnection},
      {"an object that is no connection", Text(Select()), Object(other.get()), adCmdText, kInvalidConnection},
      {"a number for the connection", Text(Select()), Variant(LONG{3}), adCmdText, kInvalidConnection},
      {"no source", Variant(), Object(connection_.get()), adCmdText, kInvalidArgument},
      {"a number for the source", Variant(LONG{3}), Object(connection_.get()), adCmdText, kInvalidArgument},
      {"a command object", Object(other.get()), Object(connection_.get()), adCmdText, kFeatureNotAvailable},
      {"a file source", Text("rows.xml"), Object(connection_.get()), adCmdFile, kInvalidArgument},
      {"a command the engine rejects", Text("SELEC 1"), Object(connection_.get()), adCmdText, E_FAIL},
      {"a connection string that does not connect", Text(Select()),
       Text("Provider=Nowhere;Data Source=/nonexistent"), adCmdText, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Open(c.source.get(), c.connection.get(), adOpenForwardOnly, adLockReadOnly, c.options), c.expected);
    EXPECT_NE(LastErrorText(), "");
    EXPECT_EQ(RecordsetState(), adStateClosed);
    EXPECT_FALSE(Active()) << "a failed Open changes no property";
  }
  cases.clear();
  // The engine's failure is in the connection's Errors too.
  ComPtr<Errors> errors;
  ASSERT_EQ(connection_->get_Errors(errors.put()), S_OK);
  LONG count = 0;
  errors->get_Count(&count);
  EXPECT_EQ(count, 1);

  ASSERT_EQ(Open(Text(Select()).get(), Object(connection_.get()).get()), S_OK);
  EXPECT_EQ(Open(Text(Select()).get(), Object(connection_.get()).get()), kObjectOpen);
  Variant nothing;
  EXPECT_EQ(rs_->put_ActiveConnection(nothing.get()), kObjectOpen);
  EXPECT_EQ(FinalRelease(other), 0u);
  EXPECT_EQ(FinalRelease(closed), 0u);
}

TEST_P(RecordsetOpen, ACommandWithoutRowsRunsAndLeavesTheRecordsetClosed) {
  ASSERT_EQ(Open(Text("INSERT INTO " + table_ + " VALUES (3, 'tres')").get(), Object(connection_.get()).get()),
            S_OK)
      << LastErrorText();
  EXPECT_EQ(RecordsetState(), adStateClosed);
  EXPECT_EQ(Rows(connection_.get(), "SELECT COUNT(*) FROM " + table_).size(), 1u);
  EXPECT_EQ(Rows(connection_.get(), "SELECT label FROM " + table_ + " WHERE id = 3").size(), 1u);
}

TEST_P(RecordsetOpen, ClosingTheConnectionClosesTheRecordsetOpenedOnIt) {
  ASSERT_EQ(Open(Text(Select()).get(), Object(connection_.get()).get()), S_OK);
  ASSERT_EQ(connection_->Close(), S_OK);
  EXPECT_EQ(RecordsetState(), adStateClosed);
  EXPECT_EQ(rs_->MoveNext(), kObjectClosed);
  // Still named, but closed: opening on it again is refused.
  EXPECT_EQ(Active().get(), connection_.get());
  EXPECT_EQ(Open(Missing(), Missing()), kInvalidConnection);
}

TEST_P(RecordsetOpen, ExecuteResultsNameTheirConnectionWithoutHoldingIt) {
  ComPtr<_Recordset> result = Run(connection_.get(), Select());
  ASSERT_TRUE(result);
  Variant named;
  ASSERT_EQ(result->get_ActiveConnection(named.put()), S_OK);
  ASSERT_EQ(named.vt(), VT_DISPATCH);
  EXPECT_EQ(named.get().pdispVal, static_cast<IDispatch*>(connection_.get()));
  named.clear();
  EXPECT_EQ(FinalRelease(connection_), 0u) << "the recordset holds no reference";
  ASSERT_EQ(result->get_ActiveConnection(named.put()), S_OK);
  EXPECT_EQ(named.vt(), VT_EMPTY);
  EXPECT_EQ(FinalRelease(result), 0u);
  connection_ = Connect();  // for the tear-down
}

TEST_P(RecordsetOpen, AClosedExecuteResultReopensFromTheSourceAndConnectionItReadsUntilTheyAreSet) {
  ComPtr<_Recordset> result = Run(connection_.get(), Select());
  ASSERT_TRUE(result);
  ASSERT_EQ(result->Close(), S_OK);
  Variant source;
  ASSERT_EQ(result->get_Source(source.put()), S_OK);
  EXPECT_EQ(Describe(source.get()), "str:" + Select());
  ASSERT_EQ(result->Open(Missing(), Missing(), adOpenForwardOnly, adLockReadOnly, adCmdText), S_OK)
      << LastErrorText();
  EXPECT_EQ(ReadRows(result.get()), expected_);
  ASSERT_EQ(result->Close(), S_OK);

  // Nothing set as its connection replaces the one Execute named.
  Variant nothing;
  ASSERT_EQ(result->put_ActiveConnection(nothing.get()), S_OK);
  Variant named;
  ASSERT_EQ(result->get_ActiveConnection(named.put()), S_OK);
  EXPECT_EQ(named.vt(), VT_EMPTY);
  EXPECT_EQ(result->Open(Missing(), Missing(), adOpenForwardOnly, adLockReadOnly, adCmdText), kInvalidConnection);
  EXPECT_EQ(FinalRelease(result), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, RecordsetOpen,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::OdbcSqlite, Engine::OdbcPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return engine::testing::EngineName(info.param);
                         });

}  // namespace
}  // namespace zarvo::ado::testing
