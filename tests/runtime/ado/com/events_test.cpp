// Connection events: order and arguments, several subscribers, a failing
// one, cancelling, declining.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "automation/oleauto.h"
#include "com/implements.h"
#include "component_fixture.h"

namespace zarvo::ado::testing {
namespace {

// Tests the connection's event source: sinks subscribe at its ConnectionEvents connection point
// and record each event they receive as text, so a test compares whole call sequences.
// RecordingSink is called through the vtable interface, ScriptSink through IDispatch::Invoke with
// a DISPPARAMS list, and both format calls alike, so one expected list from DriveEveryEvent serves
// both. Events advises a failing and a recording vtable sink; MixedEvents advises four sinks of
// both kinds sharing one journal to show order across them. Tests set a sink's public fields
// before driving the connection to make it reply with a status, close the connection mid-event,
// rewrite command text or unadvise itself.
std::string ErrorText(IDispatch* error);

// An object whose IDispatch describes nothing: sinks are called by DISPID.
template <class Derived, class... Faces>
class WithoutTypeInfo : public zarvo::com::Implements<Derived, Faces...> {
 public:
  // Reporting zero type-info counts tells a caller there is no type information, so the sink can
  // be reached only by DISPID; GetTypeInfo and GetIDsOfNames refuse.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
};

// A strict recording sink: every call is recorded with its arguments, so a
// test compares the whole sequence and an unexpected call shows as a
// difference. `answer` is what each call returns; `reply` sets the status of
// the named event. It answers IDispatch as well, and records any late-bound
// call as unexpected: a sink offering the vtable interface must be called
// through it.
class RecordingSink final : public WithoutTypeInfo<RecordingSink, ConnectionEventsVt, IDispatch> {
 public:
  // Every event method returns `answer`, so E_FAIL gives a sink that fails each call yet still
  // records it.
  explicit RecordingSink(HRESULT answer = S_OK) : answer_(answer) {}

  // Each entry is the formatted call, "/", and the status as it arrived before this sink replied,
  // e.g. "ConnectComplete(ok)/1", where 1 is adStatusOK.
  std::vector<std::string> calls;
  // Compared with the event name alone, such as "WillExecute"; while it names no event, the sink
  // never changes a status.
  std::string reply_event;
  EventStatusEnum reply = adStatusOK;
  // Close runs before the call is recorded, so a Disconnect that Close raises is recorded ahead of
  // the event that caused it.
  bool close_in_will_execute = false;
  bool close_in_info_message = false;
  // When set, a call whose connection argument is another pointer adds a "wrong connection" entry
  // after its record.
  _Connection* expected_connection = nullptr;
  // When set, every call is also noted here as "name:Event", for order across sinks.
  std::vector<std::string>* journal = nullptr;
  std::string name;

  // A late-bound call is recorded and answered S_OK, so it shows only as an extra entry when the
  // sequences are compared.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    calls.push_back("unexpected Invoke(" + std::to_string(id) + ")");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE InfoMessage(Error* error, EventStatusEnum* status, _Connection* c) override {
    if (close_in_info_message) c->Close();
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
    // Records the source text, the cursor, lock and options numbers, then "cmd" or "rs" when those
    // objects are passed and "-" when null, e.g. "WillExecute(SELECT 1,0,1,1,-,-)".
    std::string text = "WillExecute(" + U(*source) + "," + std::to_string(*cursor) + "," + std::to_string(*lock) +
                       "," + std::to_string(*options) + "," + (command ? "cmd" : "-") + "," + (recordset ? "rs" : "-") + ")";
    if (close_in_will_execute) c->Close();
    return Note(text, status, c);
  }
  HRESULT STDMETHODCALLTYPE ExecuteComplete(LONG records, Error* error, EventStatusEnum* status, _Command*,
                                            _Recordset* recordset, _Connection* c) override {
    // Stays -1 without a recordset; with one it is recorded as "rs" plus its state, so "rs1" is
    // open and "rs0" closed.
    LONG state = -1;
    if (recordset) recordset->get_State(&state);
    return Note("ExecuteComplete(" + std::to_string(records) + "," + Text(error) + "," +
                    (recordset ? "rs" + std::to_string(state) : "-") + ")",
                status, c);
  }
  HRESULT STDMETHODCALLTYPE WillConnect(BSTR* text, BSTR* user, BSTR* password, LONG* options,
                                        EventStatusEnum* status, _Connection* c) override {
    // Only whether the connection text is non-empty is recorded, as "text", so expectations do not
    // depend on each engine's connection string.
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
  static std::string Text(Error* error) { return ErrorText(error); }
  HRESULT Note(const std::string& call, EventStatusEnum* status, _Connection* c) {
    // The event name is everything before '('; "Disconnect" has none, so find gives npos and
    // substr keeps the whole string.
    std::string event = call.substr(0, call.find('('));
    calls.push_back(call + "/" + std::to_string(*status));
    if (journal != nullptr) journal->push_back(name + ":" + event);
    if (expected_connection != nullptr && c != expected_connection) calls.push_back("wrong connection");
    // The reply is written only after the incoming status was recorded, so this sink's own record
    // never shows its reply.
    if (event == reply_event) *status = reply;
    return answer_;
  }
  HRESULT answer_;
};

// "ok" for no error, else "error:" and its Description read late-bound, as a
// script reads it.
std::string ErrorText(IDispatch* error) {
  // A null error object means the event reports success.
  if (error == nullptr) return "ok";
  DISPID id = 0;
  // Description is found by name through GetIDsOfNames and read with Invoke, not through the Error
  // vtable.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Description")};
  if (FAILED(error->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return "error:?";
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT description;
  VariantInit(&description);
  // A failed read or a Description that is not a string yields "error:?"; VariantClear releases
  // whatever Invoke placed in the variant.
  if (FAILED(error->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &description, nullptr, nullptr)) ||
      description.vt != VT_BSTR) {
    VariantClear(&description);
    return "error:?";
  }
  std::string text = "error:" + U(description.bstrVal);
  VariantClear(&description);
  return text;
}

// A late-bound sink, as a script host builds one: IDispatch only (`Face` is
// IDispatch, or the ConnectionEvents dispinterface, which a host answering
// by the event interface's identifier offers). Invoke checks the argument
// list strictly (count, order, types, by-reference where the event may
// change a value) and records each call in RecordingSink's words, so both
// kinds of sink are compared against one expected sequence.
template <class Face>
class ScriptSink final : public WithoutTypeInfo<ScriptSink<Face>, Face> {
 public:
  // `answer` is what Invoke returns after a well-formed call; a failing value also fills the
  // caller's EXCEPINFO.
  explicit ScriptSink(HRESULT answer = S_OK) : answer_(answer) {}

  std::vector<std::string> calls;
  std::string reply_event;
  EventStatusEnum reply = adStatusOK;
  std::u16string rewrite_command;  // when set, WillExecute replaces the text
  // When set, the sink unadvises itself from its first call.
  IConnectionPoint* leave_point = nullptr;
  DWORD leave_cookie = 0;
  // Compared with the connection argument's IDispatch pointer; the fixtures set it to the
  // connection under test.
  IDispatch* expected_connection = nullptr;
  std::vector<std::string>* journal = nullptr;
  std::string name;


  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT*) override {
    // DISPIDs 0 to 8 index both tables: kEvents gives the name in RecordingSink's words and
    // kCounts the exact argument count, e.g. DISPID 4 is WillExecute with 8 arguments.
    static const char* const kEvents[] = {"InfoMessage",  "BeginTransComplete", "RollbackTransComplete",
                                          "CommitTransComplete", "WillExecute", "ExecuteComplete",
                                          "WillConnect", "ConnectComplete", "Disconnect"};
    static const UINT kCounts[] = {3, 4, 3, 3, 8, 6, 6, 3, 2};
    if (id < 0 || id > 8) return Bad("unknown DISPID " + std::to_string(id));
    // An event must be a plain method call with positional arguments only, no result wanted and an
    // EXCEPINFO supplied; any other shape is recorded as "bad call".
    if (iid != IID_NULL || flags != DISPATCH_METHOD || params == nullptr || params->cNamedArgs != 0 ||
        result != nullptr || exception == nullptr) {
      return Bad("bad call");
    }
    if (params->cArgs != kCounts[id]) return Bad(std::string(kEvents[id]) + " with " + std::to_string(params->cArgs));
    // Kept so the Arg, Ref, Long and Obj helpers read this call's arguments.
    params_ = params;
    std::string text;
    LONG* status = nullptr;
    // Each case builds the record and picks the by-reference status; helpers note a wrong type in
    // bad_ and return a placeholder rather than stopping, so the check after the switch catches
    // every mismatch.
    switch (id) {
      case 0: text = "InfoMessage(" + Err(0) + ")"; status = Ref(1); break;
      case 1: text = "BeginTransComplete(" + std::to_string(Long(0)) + "," + Err(1) + ")"; status = Ref(2); break;
      case 2: text = "RollbackTransComplete(" + Err(0) + ")"; status = Ref(1); break;
      case 3: text = "CommitTransComplete(" + Err(0) + ")"; status = Ref(1); break;
      case 4: {
        VARIANT* source = Arg(0);
        // The source must come by reference because a sink may replace the command text.
        if (source->vt != (VT_BYREF | VT_BSTR)) return Bad("WillExecute source not by reference");
        text = "WillExecute(" + U(*source->pbstrVal) + "," + std::to_string(*Ref(1)) + "," +
               std::to_string(*Ref(2)) + "," + std::to_string(*Ref(3)) + "," +
               (Obj(5) ? "cmd" : "-") + "," + (Obj(6) ? "rs" : "-") + ")";
        status = Ref(4);
        if (!rewrite_command.empty()) {
          // By-reference string: the callee frees what it replaces.
          SysFreeString(*source->pbstrVal);
          *source->pbstrVal = SysAllocString(rewrite_command.c_str());
        }
        break;
      }
      case 5: {
        std::string rs = "-";
        if (IDispatch* recordset = Obj(4)) {
          ComPtr<_Recordset> typed;
          LONG state = -1;
          // The recordset arrives as IDispatch; its state is read through _Recordset and stays -1
          // if QueryInterface fails.
          if (SUCCEEDED(recordset->QueryInterface(IID__Recordset, typed.put_void()))) typed->get_State(&state);
          rs = "rs" + std::to_string(state);
        }
        text = "ExecuteComplete(" + std::to_string(Long(0)) + "," + Err(1) + "," + rs + ")";
        status = Ref(2);
        break;
      }
      case 6: {
        // The connection string, user and password come first and must each be a string by
        // reference.
        for (UINT i = 0; i < 3; ++i) {
          if (Arg(i)->vt != (VT_BYREF | VT_BSTR)) return Bad("WillConnect string not by reference");
        }
        text = "WillConnect(" + std::string(SysStringLen(*Arg(0)->pbstrVal) ? "text" : "") + "," +
               U(*Arg(1)->pbstrVal) + "," + U(*Arg(2)->pbstrVal) + "," + std::to_string(*Ref(3)) + ")";
        status = Ref(4);
        break;
      }
      case 7: text = "ConnectComplete(" + Err(0) + ")"; status = Ref(1); break;
      case 8: text = "Disconnect"; status = Ref(0); break;
    }
    // A mismatch noted during the switch ends the call before anything is recorded, so a malformed
    // call leaves a single "bad:" entry.
    if (!bad_.empty()) return Bad(bad_);
    // The connection is read from the last argument: for WillExecute kCounts gives 8, so Obj(7),
    // which is rgvarg[0].
    IDispatch* connection = Obj(kCounts[id] - 1);
    calls.push_back(text + "/" + std::to_string(*status));
    if (journal != nullptr) journal->push_back(name + ":" + kEvents[id]);
    if (expected_connection != nullptr && connection != expected_connection) calls.push_back("wrong connection");
    // A reply such as adStatusCancel is written through the caller's by-reference status, as a
    // script handler would assign it.
    if (kEvents[id] == reply_event) *status = reply;
    if (leave_point != nullptr) {
      // This may drop the point's reference, the last one: nothing of the
      // sink is used after it but what the round itself keeps alive.
      std::exchange(leave_point, nullptr)->Unadvise(leave_cookie);
      return answer_;
    }
    // Only failing answers fill EXCEPINFO; script_failing_ uses DISP_E_EXCEPTION, which goes with
    // a filled EXCEPINFO.
    if (FAILED(answer_)) {
      // As a script host reports a handler that raised.
      exception->bstrSource = SysAllocString(u"script");
      exception->bstrDescription = SysAllocString(u"handler failed");
      exception->scode = E_FAIL;
    }
    return answer_;
  }

 private:
  // Argument `i` in declaration order (rgvarg holds them last first).
  VARIANT* Arg(UINT i) { return &params_->rgvarg[params_->cArgs - 1 - i]; }
  // On a mismatch it notes the reason and returns scratch_, so the caller can still read and write
  // through the pointer until bad_ is checked.
  LONG* Ref(UINT i) {
    VARIANT* v = Arg(i);
    if (v->vt == (VT_BYREF | VT_I4) && v->plVal != nullptr) return v->plVal;
    bad_ = "argument " + std::to_string(i) + " not a long by reference";
    return &scratch_;
  }
  LONG Long(UINT i) {
    VARIANT* v = Arg(i);
    if (v->vt != VT_I4) bad_ = "argument " + std::to_string(i) + " not a long";
    return v->vt == VT_I4 ? v->lVal : 0;
  }
  // A VT_DISPATCH holding null passes, which is how an absent command or recordset shows as "-".
  IDispatch* Obj(UINT i) {
    VARIANT* v = Arg(i);
    if (v->vt != VT_DISPATCH) bad_ = "argument " + std::to_string(i) + " not an object";
    return v->vt == VT_DISPATCH ? v->pdispVal : nullptr;
  }
  std::string Err(UINT i) { return ErrorText(Obj(i)); }
  // Clearing bad_ lets the next call start clean; every rejection answers DISP_E_BADPARAMCOUNT.
  HRESULT Bad(const std::string& why) {
    calls.push_back("bad: " + why);
    bad_.clear();
    return DISP_E_BADPARAMCOUNT;
  }

  DISPPARAMS* params_ = nullptr;
  std::string bad_;
  LONG scratch_ = 0;
  HRESULT answer_;
};

// What both event suites share: the connection under test and one run
// through every event but InfoMessage.
class EventTest : public ComponentTest {
 protected:
  // No user or password and adConnectUnspecified are passed, which sinks record as
  // "WillConnect(text,,,-1)".
  HRESULT Open() {
    Bstr text(W(ConnectionText()));
    return connection_->Open(text.get(), nullptr, nullptr, adConnectUnspecified);
  }

  // Opens, runs a command of each kind, a committed and a rolled-back
  // transaction, a failing command, and closes; answers what every sink
  // must have recorded.
  std::vector<std::string> DriveEveryEvent() {
    // EXPECT rather than ASSERT, since an ASSERT cannot return from a function that returns a
    // value.
    EXPECT_EQ(Open(), S_OK) << LastErrorText();
    std::string t = Table("events");
    Run(connection_.get(), "CREATE TABLE " + t + " (id INTEGER)");
    LONG level = 0;
    EXPECT_EQ(connection_->BeginTrans(&level), S_OK);
    Run(connection_.get(), "INSERT INTO " + t + " VALUES (1)");
    EXPECT_EQ(connection_->CommitTrans(), S_OK);
    EXPECT_EQ(connection_->BeginTrans(&level), S_OK);
    EXPECT_EQ(connection_->RollbackTrans(), S_OK);
    Run(connection_.get(), "SELECT id FROM " + t).reset();
    Bstr bad(u"SELEC 1");
    ComPtr<_Recordset> none;
    // The misspelt keyword makes the engine fail, giving a WillExecute and then an ExecuteComplete
    // that carries the error.
    EXPECT_EQ(connection_->Execute(bad.get(), nullptr, adCmdText, none.put()), E_FAIL);
    // Read at once, so it is the text the failing ExecuteComplete must carry.
    std::string message = LastErrorText();
    EXPECT_EQ(connection_->Close(), S_OK);
    // Fifteen entries: "0,1,1" are adOpenForwardOnly, adLockReadOnly and adCmdText; CREATE and
    // SELECT report -1 records, INSERT 1; the second BeginTransComplete is again level 1 because
    // the first transaction was committed; the failing command ends with status 2 and no
    // recordset.
    return {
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
        "WillExecute(SELEC 1,0,1,1,-,-)/1",
        "ExecuteComplete(-1,error:" + message + ",-)/2",
        "Disconnect/1",
    };
  }

  ComPtr<_Connection> connection_;
};

class Events : public EventTest {
 protected:
  // A skipped or failed base setup returns early with cp_ empty, which TearDown checks before
  // unadvising.
  void SetUp() override {
    ComponentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    connection_ = NewConnection();
    point_ = connection_.as<IConnectionPointContainer>();
    ASSERT_EQ(point_->FindConnectionPoint(DIID_ConnectionEvents, cp_.put()), S_OK);
    // Set before advising, so the first event is already checked.
    failing_->expected_connection = connection_.get();
    recording_->expected_connection = connection_.get();
    // failing_ is advised first, so each event reaches it before recording_; the cast picks the
    // vtable interface from RecordingSink's two IUnknown paths.
    ASSERT_EQ(cp_->Advise(static_cast<ConnectionEventsVt*>(failing_.get()), &failing_cookie_), S_OK);
    ASSERT_EQ(cp_->Advise(static_cast<ConnectionEventsVt*>(recording_.get()), &recording_cookie_), S_OK);
  }
  void TearDown() override {
    // Unadvise first so the point drops its sink references, then the local pointers, then expect
    // FinalRelease to answer zero for the connection and each sink.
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

  ComPtr<IConnectionPointContainer> point_;
  ComPtr<IConnectionPoint> cp_;
  ComPtr<RecordingSink> failing_ = zarvo::com::Make<RecordingSink>(E_FAIL);
  ComPtr<RecordingSink> recording_ = zarvo::com::Make<RecordingSink>();
  DWORD failing_cookie_ = 0;
  DWORD recording_cookie_ = 0;
};

TEST_P(Events, OpenExecuteTransactionsAndCloseReachEverySinkInOrder) {
  const std::vector<std::string> expected = DriveEveryEvent();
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
  // Four calls: WillConnect, ConnectComplete, WillExecute and the failing ExecuteComplete.
  ASSERT_EQ(recording_->calls.size(), 4u);
  EXPECT_EQ(recording_->calls[3], "ExecuteComplete(-1,error:" + message + ",-)/2");
  ASSERT_EQ(connection_->Close(), S_OK);
}

TEST_P(Events, WillConnectCancelsTheOpening) {
  // Cancelling WillConnect makes Open answer kCancelled, yet ConnectComplete still arrives, with
  // the cancellation error and status 2.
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
  // Cleared so the verifying SELECT is not cancelled too; its empty result shows the INSERT never
  // ran.
  failing_->reply_event.clear();
  EXPECT_EQ(Rows(connection_.get(), "SELECT id FROM " + t), std::vector<std::string>{});
  ASSERT_EQ(connection_->Close(), S_OK);
}

TEST_P(Events, ASinkClosingTheConnectionInWillExecuteFailsTheCommandCleanly) {
  ASSERT_EQ(Open(), S_OK);
  // Closing from WillExecute makes Execute answer kObjectClosed and hand out no recordset.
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
  // Declining the first WillExecute with adStatusUnwantedEvent keeps the second command's
  // WillExecute from this sink; Open raises none.
  recording_->reply_event = "WillExecute";
  recording_->reply = adStatusUnwantedEvent;
  ASSERT_EQ(Open(), S_OK);
  Run(connection_.get(), "SELECT 1");
  Run(connection_.get(), "SELECT 2");
  int will_execute = 0;
  // rfind with position 0 is a prefix test, counting entries that start with "WillExecute".
  for (const std::string& call : recording_->calls) will_execute += call.rfind("WillExecute", 0) == 0;
  EXPECT_EQ(will_execute, 1);
  ASSERT_EQ(connection_->Close(), S_OK);
}

TEST_P(Events, RecordsetOpenRaisesTheExecuteEventsNamingTheRecordset) {
  ASSERT_EQ(Open(), S_OK);
  ComPtr<_Recordset> rs;
  ASSERT_EQ(CoCreateInstance(CLSID_Recordset, nullptr, CLSCTX_INPROC_SERVER, IID__Recordset, rs.put_void()), S_OK);
  VARIANT sql;
  VariantInit(&sql);
  sql.vt = VT_BSTR;
  sql.bstrVal = SysAllocString(u"SELECT 1");
  VARIANT on;
  VariantInit(&on);
  on.vt = VT_DISPATCH;
  on.pdispVal = connection_.get();
  // The first open records cursor 3 and lock 3, adOpenStatic and adLockOptimistic, with "rs"
  // because the recordset itself is passed, and ExecuteComplete sees it open as rs1.
  ASSERT_EQ(rs->Open(sql, on, adOpenStatic, adLockOptimistic, adCmdText), S_OK) << LastErrorText();
  ASSERT_EQ(rs->Close(), S_OK);
  // Cancelled in WillExecute: the recordset stays closed.
  recording_->reply_event = "WillExecute";
  recording_->reply = adStatusCancel;
  // A cancelled open records its own defaults 0 and 1 and an ExecuteComplete with the error, the
  // recordset still closed as rs0.
  EXPECT_EQ(rs->Open(sql, on, adOpenForwardOnly, adLockReadOnly, adCmdText), kCancelled);
  LONG state = -1;
  rs->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  SysFreeString(sql.bstrVal);
  EXPECT_EQ(FinalRelease(rs), 0u);
  EXPECT_EQ(recording_->calls, (std::vector<std::string>{
                                   "WillConnect(text,,,-1)/1",
                                   "ConnectComplete(ok)/1",
                                   "WillExecute(SELECT 1,3,3,1,-,rs)/1",
                                   "ExecuteComplete(-1,ok,rs1)/1",
                                   "WillExecute(SELECT 1,0,1,1,-,rs)/1",
                                   "ExecuteComplete(-1,error:Operation has been cancelled by the user.,rs0)/2",
                               }));
  ASSERT_EQ(connection_->Close(), S_OK);
}

TEST_P(Events, ServerNoticesArriveAsInfoMessage) {
  // Other engines skip, since the test relies on the server's RAISE NOTICE.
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

TEST_P(Events, ASinkClosingTheConnectionOnAServerNoticeClosesItOnceTheCommandIsDone) {
  if (engine() != Engine::Postgres) GTEST_SKIP() << "notices are a PostgreSQL feature here";
  ASSERT_EQ(Open(), S_OK);
  // The sink calls Close before recording InfoMessage, so Disconnect lands ahead of InfoMessage in
  // its calls.
  recording_->close_in_info_message = true;
  // The notice comes while the engine is inside the command: the session it
  // runs on must not go away under it.
  Bstr sql(u"DO $$ BEGIN RAISE NOTICE 'closing time'; END $$");
  ComPtr<_Recordset> rs;
  // The command still completes with S_OK and ExecuteComplete follows; only then is the connection
  // seen closed.
  EXPECT_EQ(connection_->Execute(sql.get(), nullptr, adCmdText, rs.put()), S_OK) << LastErrorText();
  LONG state = -1;
  connection_->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  std::vector<std::string> events;
  // Each entry is cut at '('; Disconnect has none, so its entry keeps the status and is expected
  // as "Disconnect/1".
  for (const std::string& call : recording_->calls) events.push_back(call.substr(0, call.find('(')));
  EXPECT_EQ(events, (std::vector<std::string>{"WillConnect", "ConnectComplete", "WillExecute", "Disconnect/1",
                                              "InfoMessage", "ExecuteComplete"}));
}

// ---------------------------------------------------------------- late-bound sinks

// Four subscribers in this order: a vtable sink that fails every call, a
// script sink (IDispatch only) whose handler raises, a vtable sink, and a
// script sink found through the ConnectionEvents dispinterface. Every call
// is also noted in one journal, so order across both kinds shows.
class MixedEvents : public EventTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    connection_ = NewConnection();
    ASSERT_EQ(connection_.as<IConnectionPointContainer>()->FindConnectionPoint(DIID_ConnectionEvents, cp_.put()),
              S_OK);
    vt_failing_->name = "vt-failing";
    script_failing_->name = "script-failing";
    vt_->name = "vt";
    script_->name = "script";
    // One journal shared by all four sinks, so their relative order is recorded.
    vt_failing_->journal = vt_->journal = script_failing_->journal = script_->journal = &journal_;
    vt_failing_->expected_connection = vt_->expected_connection = connection_.get();
    script_failing_->expected_connection = script_->expected_connection = connection_.get();
    // Vtable sinks are cast to ConnectionEventsVt* to pick that interface from their two IUnknown
    // paths; script sinks have one face and convert directly. Cookies are kept in advise order for
    // TearDown.
    for (IUnknown* sink : std::initializer_list<IUnknown*>{static_cast<ConnectionEventsVt*>(vt_failing_.get()),
                                                           script_failing_.get(),
                                                           static_cast<ConnectionEventsVt*>(vt_.get()),
                                                           script_.get()}) {
      DWORD cookie = 0;
      ASSERT_EQ(cp_->Advise(sink, &cookie), S_OK);
      cookies_.push_back(cookie);
    }
  }
  void TearDown() override {
    if (cp_) {
      for (DWORD cookie : cookies_) EXPECT_EQ(cp_->Unadvise(cookie), S_OK);
      cp_.reset();
      EXPECT_EQ(FinalRelease(connection_), 0u);
      EXPECT_EQ(FinalRelease(vt_failing_), 0u);
      EXPECT_EQ(FinalRelease(script_failing_), 0u);
      EXPECT_EQ(FinalRelease(vt_), 0u);
      EXPECT_EQ(FinalRelease(script_), 0u);
    }
    ComponentTest::TearDown();
  }

  // Every sink's record, which must all be `expected`.
  void ExpectEverySinkSaw(const std::vector<std::string>& expected) {
    EXPECT_EQ(vt_failing_->calls, expected);
    EXPECT_EQ(script_failing_->calls, expected);
    EXPECT_EQ(vt_->calls, expected);
    EXPECT_EQ(script_->calls, expected);
  }

  ComPtr<IConnectionPoint> cp_;
  std::vector<DWORD> cookies_;
  std::vector<std::string> journal_;
  ComPtr<RecordingSink> vt_failing_ = zarvo::com::Make<RecordingSink>(E_FAIL);
  ComPtr<ScriptSink<IDispatch>> script_failing_ = zarvo::com::Make<ScriptSink<IDispatch>>(DISP_E_EXCEPTION);
  ComPtr<RecordingSink> vt_ = zarvo::com::Make<RecordingSink>();
  ComPtr<ScriptSink<ConnectionEvents>> script_ = zarvo::com::Make<ScriptSink<ConnectionEvents>>();
};

TEST_P(MixedEvents, ScriptSinksReceiveEveryEventInSubscriptionOrderWithTheSameArguments) {
  ExpectEverySinkSaw(DriveEveryEvent());
  // Each event went round the four in subscription order; failures stopped nobody.
  ASSERT_EQ(journal_.size(), 15u * 4u);
  for (std::size_t i = 0; i < journal_.size(); i += 4) {
    // The substring keeps the colon, e.g. ":WillConnect", so each group of four must be the four
    // names in advise order with one event.
    std::string event = journal_[i].substr(journal_[i].find(':'));
    EXPECT_EQ(journal_[i], "vt-failing" + event);
    EXPECT_EQ(journal_[i + 1], "script-failing" + event);
    EXPECT_EQ(journal_[i + 2], "vt" + event);
    EXPECT_EQ(journal_[i + 3], "script" + event);
  }
}

// A script sink sets adStatus through its by-reference argument, with the
// same effect as a vtable sink: cancel WillConnect or WillExecute, decline.
TEST_P(MixedEvents, ScriptSinkCancelsWillConnectThroughItsStatus) {
  // The canceller is second of four; the expected records show every sink, later ones included,
  // saw WillConnect with status 1 and the failed ConnectComplete with 2.
  script_failing_->reply_event = "WillConnect";
  script_failing_->reply = adStatusCancel;
  EXPECT_EQ(Open(), kCancelled);
  LONG state = -1;
  connection_->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  ExpectEverySinkSaw({"WillConnect(text,,,-1)/1",
                      "ConnectComplete(error:Operation has been cancelled by the user.)/2"});
}

TEST_P(MixedEvents, ScriptSinkCancelsWillExecuteAndNothingRuns) {
  ASSERT_EQ(Open(), S_OK);
  std::string t = Table("script_cancel");
  Run(connection_.get(), "CREATE TABLE " + t + " (id INTEGER)");
  // script_ is the last subscriber, and its final record is the cancelled ExecuteComplete with
  // status 2.
  script_->reply_event = "WillExecute";
  script_->reply = adStatusCancel;
  Bstr insert(W("INSERT INTO " + t + " VALUES (1)"));
  ComPtr<_Recordset> rs;
  EXPECT_EQ(connection_->Execute(insert.get(), nullptr, adCmdText, rs.put()), kCancelled);
  EXPECT_EQ(script_->calls.back(), "ExecuteComplete(-1,error:Operation has been cancelled by the user.,-)/2");
  script_->reply_event.clear();
  EXPECT_EQ(Rows(connection_.get(), "SELECT id FROM " + t), std::vector<std::string>{});
  ASSERT_EQ(connection_->Close(), S_OK);
}

TEST_P(MixedEvents, ScriptSinkThatDeclinesAnEventIsNotAskedAgain) {
  script_->reply_event = "WillExecute";
  script_->reply = adStatusUnwantedEvent;
  ASSERT_EQ(Open(), S_OK);
  Run(connection_.get(), "SELECT 1");
  Run(connection_.get(), "SELECT 2");
  auto count = [](const std::vector<std::string>& calls) {
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("WillExecute", 0) == 0; });
  };
  EXPECT_EQ(count(script_->calls), 1);
  // script_failing_ did not decline, so it still sees both commands' WillExecute.
  EXPECT_EQ(count(script_failing_->calls), 2);
  ASSERT_EQ(connection_->Close(), S_OK);
}

TEST_P(MixedEvents, ScriptSinkLeavingDuringItsOwnEventEndsTheRoundSafely) {
  ASSERT_EQ(Open(), S_OK);
  std::vector<std::string> seen;
  // A fifth subscriber, advised after the four and reached by IDispatch only.
  ComPtr<ScriptSink<IDispatch>> leaving = zarvo::com::Make<ScriptSink<IDispatch>>();
  leaving->journal = &seen;
  leaving->name = "leaving";
  DWORD cookie = 0;
  ASSERT_EQ(cp_->Advise(leaving.get(), &cookie), S_OK);
  // Set after Advise because the cookie is known only then.
  leaving->leave_point = cp_.get();
  leaving->leave_cookie = cookie;
  leaving.reset();  // the connection point holds the only reference now
  Run(connection_.get(), "SELECT 1");
  Run(connection_.get(), "SELECT 2");
  // The sink leaves during the first command's WillExecute and hears nothing more.
  EXPECT_EQ(seen, std::vector<std::string>{"leaving:WillExecute"});
  // WillConnect, ConnectComplete, then WillExecute and ExecuteComplete for each of the two
  // commands.
  EXPECT_EQ(vt_->calls.size(), 6u) << "the others were called throughout";
  ASSERT_EQ(connection_->Close(), S_OK);
}

TEST_P(MixedEvents, ScriptSinkReplacesTheCommandTextByReference) {
  ASSERT_EQ(Open(), S_OK);
  // script_failing_ is second in order, so the first sink sees the original text, the third the
  // replacement, and the replacement is what runs, giving "str:two".
  script_failing_->rewrite_command = u"SELECT 'two'";
  EXPECT_EQ(Rows(connection_.get(), "SELECT 'one'"), std::vector<std::string>{"str:two"});
  // Sinks after it see the text it left.
  ASSERT_GE(vt_->calls.size(), 3u);
  // Index 2 is the first WillExecute, after WillConnect and ConnectComplete.
  EXPECT_EQ(vt_failing_->calls[2], "WillExecute(SELECT 'one',0,1,1,-,-)/1");
  EXPECT_EQ(vt_->calls[2], "WillExecute(SELECT 'two',0,1,1,-,-)/1");
  ASSERT_EQ(connection_->Close(), S_OK);
}

// Each suite runs once per engine, with test names taken from EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, MixedEvents, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return engine::testing::EngineName(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Engines, Events, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return engine::testing::EngineName(info.param);
                         });

}  // namespace
}  // namespace zarvo::ado::testing
