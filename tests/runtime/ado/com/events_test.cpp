// Connection events: order and arguments, several subscribers, a failing
// one, cancelling, declining.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/oleauto.h"
#include "com/implements.h"
#include "component_fixture.h"

namespace zarvo::ado::testing {
namespace {

// A strict recording sink: every call is recorded with its arguments, so a
// test compares the whole sequence and an unexpected call shows as a
// difference. `answer` is what each call returns; `reply` sets the status of
// the named event.
class RecordingSink final : public zarvo::com::Implements<RecordingSink, ConnectionEventsVt> {
 public:
  explicit RecordingSink(HRESULT answer = S_OK) : answer_(answer) {}

  std::vector<std::string> calls;
  std::string reply_event;
  EventStatusEnum reply = adStatusOK;
  bool close_in_will_execute = false;
  _Connection* expected_connection = nullptr;

  HRESULT STDMETHODCALLTYPE InfoMessage(Error* error, EventStatusEnum* status, _Connection* c) override {
    return Note("InfoMessage(" + Text(error) + ")", status, c);
  }
  HRESULT STDMETHODCALLTYPE BeginTransComplete(LONG level, Error* error, EventStatusEnum* status,
                                               _Connection* c) override {
    return Note("BeginTransComplete(" + std::to_string(level) + "," + Text(error) + ")", status, c);
  }
  HRESULT STDMETHODCALLTYPE CommitTransComplete(Error* error, EventStatusEnum* status, _Connection* c) override {
    return Note("CommitTransComplete(" + Text(error) + ")", status, c);
  }
  HRESULT STDMETHODCALLTYPE RollbackTransComplete(Error* error, EventStatusEnum* status, _Connection* c) override {
    return Note("RollbackTransComplete(" + Text(error) + ")", status, c);
  }
  HRESULT STDMETHODCALLTYPE WillExecute(BSTR* source, CursorTypeEnum* cursor, LockTypeEnum* lock, LONG* options,
                                        EventStatusEnum* status, _Command* command, _Recordset* recordset,
                                        _Connection* c) override {
    std::string text = "WillExecute(" + U(*source) + "," + std::to_string(*cursor) + "," + std::to_string(*lock) +
                       "," + std::to_string(*options) + "," + (command ? "cmd" : "-") + "," + (recordset ? "rs" : "-") + ")";
    if (close_in_will_execute) c->Close();
    return Note(text, status, c);
  }
  HRESULT STDMETHODCALLTYPE ExecuteComplete(LONG records, Error* error, EventStatusEnum* status, _Command*,
                                            _Recordset* recordset, _Connection* c) override {
    LONG state = -1;
    if (recordset) recordset->get_State(&state);
    return Note("ExecuteComplete(" + std::to_string(records) + "," + Text(error) + "," +
                    (recordset ? "rs" + std::to_string(state) : "-") + ")",
                status, c);
  }
  HRESULT STDMETHODCALLTYPE WillConnect(BSTR* text, BSTR* user, BSTR* password, LONG* options,
                                        EventStatusEnum* status, _Connection* c) override {
    return Note("WillConnect(" + std::string(SysStringLen(*text) ? "text" : "") + "," + U(*user) + "," +
                    U(*password) + "," + std::to_string(*options) + ")",
                status, c);
  }
  HRESULT STDMETHODCALLTYPE ConnectComplete(Error* error, EventStatusEnum* status, _Connection* c) override {
    return Note("ConnectComplete(" + Text(error) + ")", status, c);
  }
  HRESULT STDMETHODCALLTYPE Disconnect(EventStatusEnum* status, _Connection* c) override {
    return Note("Disconnect", status, c);
  }

 private:
  static std::string Text(Error* error) {
    if (error == nullptr) return "ok";
    BSTR description = nullptr;
    error->get_Description(&description);
    std::string text = "error:" + U(description);
    SysFreeString(description);
    return text;
  }
  HRESULT Note(const std::string& call, EventStatusEnum* status, _Connection* c) {
    std::string name = call.substr(0, call.find('('));
    calls.push_back(call + "/" + std::to_string(*status));
    if (expected_connection != nullptr && c != expected_connection) calls.push_back("wrong connection");
    if (name == reply_event) *status = reply;
    return answer_;
  }
  HRESULT answer_;
};

class Events : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    connection_ = NewConnection();
    point_ = connection_.as<IConnectionPointContainer>();
    ASSERT_EQ(point_->FindConnectionPoint(DIID_ConnectionEvents, cp_.put()), S_OK);
    failing_->expected_connection = connection_.get();
    recording_->expected_connection = connection_.get();
    ASSERT_EQ(cp_->Advise(failing_.get(), &failing_cookie_), S_OK);
    ASSERT_EQ(cp_->Advise(recording_.get(), &recording_cookie_), S_OK);
  }
  void TearDown() override {
    if (cp_) {
      EXPECT_EQ(cp_->Unadvise(failing_cookie_), S_OK);
      EXPECT_EQ(cp_->Unadvise(recording_cookie_), S_OK);
      cp_.reset();
      point_.reset();
      EXPECT_EQ(FinalRelease(connection_), 0u);
      EXPECT_EQ(FinalRelease(failing_), 0u);
      EXPECT_EQ(FinalRelease(recording_), 0u);
    }
    ComponentTest::TearDown();
  }

  HRESULT Open() {
    Bstr text(W(ConnectionText()));
    return connection_->Open(text.get(), nullptr, nullptr, adConnectUnspecified);
  }

  ComPtr<_Connection> connection_;
  ComPtr<IConnectionPointContainer> point_;
  ComPtr<IConnectionPoint> cp_;
  ComPtr<RecordingSink> failing_ = zarvo::com::Make<RecordingSink>(E_FAIL);
  ComPtr<RecordingSink> recording_ = zarvo::com::Make<RecordingSink>();
  DWORD failing_cookie_ = 0;
  DWORD recording_cookie_ = 0;
};

TEST_P(Events, OpenExecuteTransactionsAndCloseReachEverySinkInOrder) {
  ASSERT_EQ(Open(), S_OK) << LastErrorText();
  std::string t = Table("events");
  Run(connection_.get(), "CREATE TABLE " + t + " (id INTEGER)");
  LONG level = 0;
  ASSERT_EQ(connection_->BeginTrans(&level), S_OK);
  LONG affected = 0;
  Run(connection_.get(), "INSERT INTO " + t + " VALUES (1)", &affected);
  ASSERT_EQ(connection_->CommitTrans(), S_OK);
  ASSERT_EQ(connection_->BeginTrans(&level), S_OK);
  ASSERT_EQ(connection_->RollbackTrans(), S_OK);
  ComPtr<_Recordset> rs = Run(connection_.get(), "SELECT id FROM " + t);
  rs.reset();
  ASSERT_EQ(connection_->Close(), S_OK);

  const std::vector<std::string> expected = {
      "WillConnect(text,,,-1)/1",
      "ConnectComplete(ok)/1",
      "WillExecute(CREATE TABLE " + t + " (id INTEGER),0,1,1,-,-)/1",
      "ExecuteComplete(-1,ok,rs0)/1",
      "BeginTransComplete(1,ok)/1",
      "WillExecute(INSERT INTO " + t + " VALUES (1),0,1,1,-,-)/1",
      "ExecuteComplete(1,ok,rs0)/1",
      "CommitTransComplete(ok)/1",
      "BeginTransComplete(1,ok)/1",
      "RollbackTransComplete(ok)/1",
      "WillExecute(SELECT id FROM " + t + ",0,1,1,-,-)/1",
      "ExecuteComplete(-1,ok,rs1)/1",
      "Disconnect/1",
  };
  // The failing sink was called first each time and did not stop the other.
  EXPECT_EQ(failing_->calls, expected);
  EXPECT_EQ(recording_->calls, expected);
}

TEST_P(Events, FailuresArriveAsErrorsOccurredWithTheEngineMessage) {
  ASSERT_EQ(Open(), S_OK);
  Bstr bad(u"SELEC 1");
  ComPtr<_Recordset> rs;
  EXPECT_EQ(connection_->Execute(bad.get(), nullptr, adCmdText, rs.put()), E_FAIL);
  std::string message = LastErrorText();
  ASSERT_EQ(recording_->calls.size(), 4u);
  EXPECT_EQ(recording_->calls[3], "ExecuteComplete(-1,error:" + message + ",-)/2");
  ASSERT_EQ(connection_->Close(), S_OK);
}

TEST_P(Events, WillConnectCancelsTheOpening) {
  recording_->reply_event = "WillConnect";
  recording_->reply = adStatusCancel;
  EXPECT_EQ(Open(), kCancelled);
  EXPECT_EQ(LastErrorText(), "Operation has been cancelled by the user.");
  LONG state = -1;
  connection_->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  EXPECT_EQ(recording_->calls,
            (std::vector<std::string>{"WillConnect(text,,,-1)/1",
                                      "ConnectComplete(error:Operation has been cancelled by the user.)/2"}));
}

TEST_P(Events, WillExecuteCancelsTheCommandAndNothingRuns) {
  ASSERT_EQ(Open(), S_OK);
  std::string t = Table("cancel");
  Run(connection_.get(), "CREATE TABLE " + t + " (id INTEGER)");
  failing_->reply_event = "WillExecute";
  failing_->reply = adStatusCancel;
  Bstr insert(W("INSERT INTO " + t + " VALUES (1)"));
  ComPtr<_Recordset> rs;
  EXPECT_EQ(connection_->Execute(insert.get(), nullptr, adCmdText, rs.put()), kCancelled);
  failing_->reply_event.clear();
  EXPECT_EQ(Rows(connection_.get(), "SELECT id FROM " + t), std::vector<std::string>{});
  ASSERT_EQ(connection_->Close(), S_OK);
}

TEST_P(Events, ASinkClosingTheConnectionInWillExecuteFailsTheCommandCleanly) {
  ASSERT_EQ(Open(), S_OK);
  recording_->close_in_will_execute = true;
  Bstr sql(u"SELECT 1");
  ComPtr<_Recordset> rs;
  EXPECT_EQ(connection_->Execute(sql.get(), nullptr, adCmdText, rs.put()), kObjectClosed);
  EXPECT_FALSE(rs);
  LONG state = -1;
  connection_->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
}

TEST_P(Events, ASinkThatDeclinesAnEventIsNotAskedAgain) {
  recording_->reply_event = "WillExecute";
  recording_->reply = adStatusUnwantedEvent;
  ASSERT_EQ(Open(), S_OK);
  Run(connection_.get(), "SELECT 1");
  Run(connection_.get(), "SELECT 2");
  int will_execute = 0;
  for (const std::string& call : recording_->calls) will_execute += call.rfind("WillExecute", 0) == 0;
  EXPECT_EQ(will_execute, 1);
  ASSERT_EQ(connection_->Close(), S_OK);
}

TEST_P(Events, ServerNoticesArriveAsInfoMessage) {
  if (engine() != Engine::Postgres) GTEST_SKIP() << "notices are a PostgreSQL feature here";
  ASSERT_EQ(Open(), S_OK);
  Run(connection_.get(), "DO $$ BEGIN RAISE NOTICE 'hello from the server'; END $$");
  bool seen = false;
  for (const std::string& call : recording_->calls) {
    seen |= call.rfind("InfoMessage(error:", 0) == 0 && call.find("hello from the server") != std::string::npos;
  }
  EXPECT_TRUE(seen) << ::testing::PrintToString(recording_->calls);
  ASSERT_EQ(connection_->Close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Engines, Events, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return engine::testing::EngineName(info.param);
                         });

}  // namespace
}  // namespace zarvo::ado::testing
