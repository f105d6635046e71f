#include "connection.h"

#include "ado/engine/connection_string.h"
#include "automation/bstr.h"
#include "automation/oleauto.h"
#include "late_bound_events.h"
#include "member.h"
#include "text/code_page.h"
#include "values.h"

namespace zarvo::ado {

namespace {

constexpr const char16_t* kSource = u"ADODB.Connection";

// Slots of ConnectionEventsVt, as indices for declining subscribers.
enum Event : unsigned {
  kInfoMessage,
  kBeginTransComplete,
  kCommitTransComplete,
  kRollbackTransComplete,
  kWillExecute,
  kExecuteComplete,
  kWillConnect,
  kConnectComplete,
  kDisconnect,
};

std::u16string View(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

engine::EngineError Cancelled() { return {0, {}, "Operation has been cancelled by the user."}; }

// The engine command type and the flags of Execute's options.
engine::CommandType CommandTypeOf(LONG options) {
  if (options == adOptionUnspecified || options == adCmdUnspecified) return engine::CommandType::Unknown;
  LONG type = options & ~(adAsyncExecute | adAsyncFetch | adAsyncFetchNonBlocking | adExecuteNoRecords);
  switch (type) {
    case 0:
    case adCmdUnknown:
      return engine::CommandType::Unknown;
    case adCmdText:
      return engine::CommandType::Text;
    case adCmdTable:
    case adCmdTableDirect:
      return engine::CommandType::Table;
    case adCmdStoredProc:
      return engine::CommandType::StoredProcedure;
    default:
      FailInvalidArgument();
  }
}

}  // namespace

ConnectionObject::ConnectionObject() : errors_(com::Make<ErrorList>()) {}

ConnectionObject::~ConnectionObject() {
  anchor_.reset();  // recordsets from Execute no longer name this connection
  // No events from here: the object is already going away.
  CloseSession();
  events_->DisconnectAll();
}

namespace {
// Answered only by this component's connections, so that a recordset can
// tell one of them from any other object a client passes.
constexpr IID kConnectionObjectIid = com::ParseGuid("{8D46D0FD-CD9D-4305-A103-EBCBE7014885}");
}  // namespace

void* ConnectionObject::QueryExtraInterface(REFIID iid) noexcept {
  if (void* container = event_points_.QueryContainer(iid)) return container;
  if (iid == IID_IConnectionPoint) return static_cast<IConnectionPoint*>(events_);
  if (iid == kConnectionObjectIid) return static_cast<_Connection*>(this);
  return nullptr;
}

com::ComPtr<ConnectionObject> ConnectionObject::FromInterface(IUnknown* object) noexcept {
  com::ComPtr<ConnectionObject> own;
  void* found = nullptr;
  if (object != nullptr && SUCCEEDED(object->QueryInterface(kConnectionObjectIid, &found))) {
    own.attach(static_cast<ConnectionObject*>(static_cast<_Connection*>(found)));
  }
  return own;
}

HRESULT ConnectionObject::InterfaceSupportsErrorInfo(REFIID iid) noexcept {
  return iid == IID__Connection ? S_OK : S_FALSE;
}

void ConnectionObject::RaiseNotices() noexcept {
  std::vector<engine::EngineError> notices;
  notices.swap(notices_);
  for (const engine::EngineError& notice : notices) RaiseInfoMessage(notice);
}

void ConnectionObject::RaiseInfoMessage(const engine::EngineError& notice) noexcept {
  if (!events_->HasSubscribers()) return;
  try {
    com::ComPtr<ErrorItem> item = com::Make<ErrorItem>(0, kSource, notice);
    RaiseEvent(*events_, kInfoMessage, adStatusOK, [&](ConnectionEventsVt* sink, int* status) {
      EventStatusEnum s = static_cast<EventStatusEnum>(*status);
      sink->InfoMessage(item.get(), &s, this);
      *status = s;
    });
  } catch (...) {
    // A notice that cannot be reported is dropped; the command goes on.
  }
}

void ConnectionObject::RaiseConnectComplete(Error* error) noexcept {
  RaiseEvent(*events_, kConnectComplete, error ? adStatusErrorsOccurred : adStatusOK,
                 [&](ConnectionEventsVt* sink, int* status) {
                   EventStatusEnum s = static_cast<EventStatusEnum>(*status);
                   sink->ConnectComplete(error, &s, this);
                   *status = s;
                 });
}

void ConnectionObject::RaiseExecuteComplete(LONG records, Error* error, _Recordset* recordset) noexcept {
  RaiseEvent(*events_, kExecuteComplete, error ? adStatusErrorsOccurred : adStatusOK,
                 [&](ConnectionEventsVt* sink, int* status) {
                   EventStatusEnum s = static_cast<EventStatusEnum>(*status);
                   sink->ExecuteComplete(records, error, &s, nullptr, recordset, this);
                   *status = s;
                 });
}

void ConnectionObject::RaiseTransactionComplete(unsigned event, LONG level, Error* error) noexcept {
  RaiseEvent(*events_, event, error ? adStatusErrorsOccurred : adStatusOK, [&](ConnectionEventsVt* sink, int* status) {
    EventStatusEnum s = static_cast<EventStatusEnum>(*status);
    if (event == kBeginTransComplete) {
      sink->BeginTransComplete(level, error, &s, this);
    } else if (event == kCommitTransComplete) {
      sink->CommitTransComplete(error, &s, this);
    } else {
      sink->RollbackTransComplete(error, &s, this);
    }
    *status = s;
  });
}

// ---------------------------------------------------------------- state

void ConnectionObject::RequireClosed() const {
  if (session_) FailOpen();
}

engine::Session& ConnectionObject::OpenSession() const {
  if (!session_) FailClosed();
  return *session_;
}

com::ComPtr<ErrorItem> ConnectionObject::Record(const engine::EngineError& error, HRESULT code) {
  com::ComPtr<ErrorItem> item = com::Make<ErrorItem>(static_cast<LONG>(code), kSource, error);
  errors_->Set(item);
  return item;
}

void ConnectionObject::CloseSession() noexcept {
  for (const std::weak_ptr<RowSource>& result : results_) {
    if (std::shared_ptr<RowSource> source = result.lock()) source->Close();
  }
  results_.clear();
  if (!session_) return;
  // Nothing half-done: a transaction the client left open is rolled back.
  while (session_->transaction_level() > 0) {
    if (!session_->RollbackTransaction().ok()) break;
  }
  session_->set_notice_handler({});
  notices_.clear();
  session_.reset();
}

HRESULT ConnectionObject::get_State(LONG* state) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireOut(state);
    *state = session_ ? adStateOpen : adStateClosed;
  });
}

// ---------------------------------------------------------------- Open / Close

HRESULT ConnectionObject::Open(BSTR connection_string, BSTR user, BSTR password, LONG options) noexcept {
  return Member(kSource, IID__Connection, [&] { Connect(connection_string, user, password, options); });
}

void ConnectionObject::Connect(BSTR connection_string, BSTR user, BSTR password, LONG options) {
  RequireClosed();
  // The sinks of WillConnect may replace these strings.
  automation::Bstr text(SysStringLen(connection_string) > 0 ? View(connection_string) : connection_string_);
  automation::Bstr who(View(user));
  automation::Bstr secret(View(password));
  LONG opts = options;
  BSTR raw_text = text.release(), raw_who = who.release(), raw_secret = secret.release();
  bool cancelled = RaiseEvent(*events_, kWillConnect, adStatusOK, [&](ConnectionEventsVt* sink, int* status) {
    EventStatusEnum s = static_cast<EventStatusEnum>(*status);
    sink->WillConnect(&raw_text, &raw_who, &raw_secret, &opts, &s, this);
    *status = s;
  });
  text.attach(raw_text);
  who.attach(raw_who);
  secret.attach(raw_secret);
  if (cancelled) {
    com::ComPtr<ErrorItem> item = Record(Cancelled(), kErrOperationCancelled);
    RaiseConnectComplete(item.get());
    FailCancelled();
  }
  RequireClosed();  // a sink may have opened it meanwhile
  connection_string_ = std::u16string(text.view());
  auto opened = engine::OpenSession(text::WideToUtf8(text.view()), text::WideToUtf8(who.view()),
                                    text::WideToUtf8(secret.view()));
  if (!opened.ok() && provider_.size() > 0) {
    // A Provider property set apart from the string: apply it and retry once.
    auto parsed = engine::ConnectionString::Parse(text::WideToUtf8(text.view()));
    if (parsed.ok() && !parsed.value().Contains("Provider")) {
      parsed.value().Set("Provider", text::WideToUtf8(provider_));
      opened = engine::OpenSession(parsed.value().ToString(), text::WideToUtf8(who.view()),
                                   text::WideToUtf8(secret.view()));
    }
  }
  if (!opened.ok()) {
    com::ComPtr<ErrorItem> item = Record(opened.error(), E_FAIL);
    RaiseConnectComplete(item.get());
    FailEngine(opened.error());
  }
  session_ = std::shared_ptr<engine::Session>(std::move(opened).value());
  // A notice arrives while the engine is inside a call on the session; a
  // sink told of it then could close the connection (or run another command)
  // under that call. It is kept and raised once the call has returned.
  session_->set_notice_handler([this](const engine::EngineError& notice) {
    try {
      notices_.push_back(notice);
    } catch (...) {
      // Out of memory: the notice is dropped; the command goes on.
    }
  });
  errors_->ClearAll();
  RaiseConnectComplete(nullptr);
}

HRESULT ConnectionObject::Close() noexcept {
  return Member(kSource, IID__Connection, [&] {
    OpenSession();
    CloseSession();
    RaiseEvent(*events_, kDisconnect, adStatusOK, [&](ConnectionEventsVt* sink, int* status) {
      EventStatusEnum s = static_cast<EventStatusEnum>(*status);
      sink->Disconnect(&s, this);
      *status = s;
    });
  });
}

// ---------------------------------------------------------------- Execute

HRESULT ConnectionObject::Execute(BSTR command, VARIANT* records_affected, LONG options,
                                  _Recordset** recordset) noexcept {
  return Member(kSource, IID__Connection, [&] {
    if (recordset != nullptr) *recordset = nullptr;
    if (records_affected != nullptr) VariantInit(records_affected);
    LONG records = -1;
    com::ComPtr<RecordsetObject> result = Run(command, options, adOpenForwardOnly, adLockReadOnly, nullptr, &records);
    if (records_affected != nullptr) {
      records_affected->vt = VT_I4;
      records_affected->lVal = records;
    }
    if (recordset != nullptr) *recordset = com::ComPtr<_Recordset>(result).detach();
  });
}

void ConnectionObject::OpenRecordset(BSTR command, LONG options, CursorTypeEnum cursor, LockTypeEnum lock,
                                     RecordsetObject* target) {
  LONG records = -1;
  Run(command, options, cursor, lock, target, &records);
}

com::ComPtr<RecordsetObject> ConnectionObject::Run(BSTR command, LONG options, CursorTypeEnum cursor,
                                                   LockTypeEnum lock, RecordsetObject* target, LONG* records) {
  OpenSession();
  engine::CommandType type = CommandTypeOf(options);

  automation::Bstr text(View(command));
  BSTR raw_text = text.release();
  CursorTypeEnum cursor_type = cursor;
  LockTypeEnum lock_type = lock;
  LONG opts = options;
  bool cancelled = RaiseEvent(*events_, kWillExecute, adStatusOK, [&](ConnectionEventsVt* sink, int* status) {
    EventStatusEnum s = static_cast<EventStatusEnum>(*status);
    sink->WillExecute(&raw_text, &cursor_type, &lock_type, &opts, &s, nullptr, target, this);
    *status = s;
  });
  text.attach(raw_text);
  if (cancelled) {
    com::ComPtr<ErrorItem> item = Record(Cancelled(), kErrOperationCancelled);
    RaiseExecuteComplete(-1, item.get(), target);
    FailCancelled();
  }
  // A sink may have closed (or closed and reopened) the connection.
  OpenSession();
  if (opts != options) type = CommandTypeOf(opts);
  const bool no_records = opts != adOptionUnspecified && (opts & adExecuteNoRecords) != 0;

  std::string sql = text::WideToUtf8(text.view());
  // Held until the command's result is taken: a sink told of a notice may
  // close the connection, which closes its results.
  std::shared_ptr<engine::Session> running = session_;
  auto executed = running->Execute(sql, type);
  RaiseNotices();
  const bool closed_meanwhile = session_ != running;
  com::ComPtr<RecordsetObject> result;
  std::int64_t affected = -1;
  engine::EngineError failure;
  bool failed = !executed.ok();
  if (failed) {
    failure = executed.error();
  } else if (executed.value().cursor && !no_records && !closed_meanwhile) {
    auto source = std::make_shared<RowSource>();
    source->session = running;
    source->command = sql;
    source->type = type;
    try {
      source->Start(std::move(executed.value().cursor));
    } catch (const com::HResultError& error) {
      failed = true;
      failure = {0, {}, error.message()};
    }
    if (!failed) {
      if (target != nullptr) {
        target->Attach(source);
      } else {
        result = com::Make<RecordsetObject>(source, anchor_);
      }
      std::erase_if(results_, [](const std::weak_ptr<RowSource>& r) { return r.expired(); });
      results_.push_back(source);
    }
  } else {
    if (executed.value().cursor) executed.value().cursor->Close();
    affected = executed.value().rows_affected;
    if (!no_records && target == nullptr) result = com::Make<RecordsetObject>();
  }
  if (failed) {
    com::ComPtr<ErrorItem> item = Record(failure, E_FAIL);
    RaiseExecuteComplete(-1, item.get(), target);
    FailEngine(failure);
  }
  *records = affected < 0 || affected > INT32_MAX ? -1 : static_cast<LONG>(affected);
  RaiseExecuteComplete(*records, nullptr, target != nullptr ? target : result.get());
  return result;
}

// ---------------------------------------------------------------- transactions

HRESULT ConnectionObject::BeginTrans(LONG* level) noexcept {
  return Member(kSource, IID__Connection, [&] {
    if (level != nullptr) *level = 0;
    engine::Result<int> begun = OpenSession().BeginTransaction();
    RaiseNotices();
    if (!begun.ok()) {
      com::ComPtr<ErrorItem> item = Record(begun.error(), E_FAIL);
      RaiseTransactionComplete(kBeginTransComplete, 0, item.get());
      FailEngine(begun.error());
    }
    RaiseTransactionComplete(kBeginTransComplete, begun.value(), nullptr);
    if (level != nullptr) *level = begun.value();
  });
}

void ConnectionObject::EndTransaction(bool commit) {
  engine::Session& session = OpenSession();
  engine::Status ended = commit ? session.CommitTransaction() : session.RollbackTransaction();
  RaiseNotices();
  unsigned event = commit ? kCommitTransComplete : kRollbackTransComplete;
  if (!ended.ok()) {
    com::ComPtr<ErrorItem> item = Record(ended.error(), E_FAIL);
    RaiseTransactionComplete(event, 0, item.get());
    FailEngine(ended.error());
  }
  RaiseTransactionComplete(event, 0, nullptr);
}

HRESULT ConnectionObject::CommitTrans() noexcept {
  return Member(kSource, IID__Connection, [&] { EndTransaction(true); });
}

HRESULT ConnectionObject::RollbackTrans() noexcept {
  return Member(kSource, IID__Connection, [&] { EndTransaction(false); });
}

// ---------------------------------------------------------------- properties

HRESULT ConnectionObject::get_ConnectionString(BSTR* text) noexcept {
  return Member(kSource, IID__Connection, [&] {
    ClearOut(text);
    *text = WideToBstr(connection_string_);
  });
}

HRESULT ConnectionObject::put_ConnectionString(BSTR text) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireClosed();
    connection_string_ = View(text);
  });
}

HRESULT ConnectionObject::get_Provider(BSTR* provider) noexcept {
  return Member(kSource, IID__Connection, [&] {
    ClearOut(provider);
    if (session_) {
      std::string_view name = session_->provider_name();
      *provider = Utf8ToBstr(name);
      return;
    }
    auto parsed = engine::ConnectionString::Parse(text::WideToUtf8(connection_string_));
    if (parsed.ok()) {
      if (auto named = parsed.value().Get("Provider")) {
        *provider = Utf8ToBstr(*named);
        return;
      }
    }
    *provider = WideToBstr(provider_.empty() ? std::u16string(u"SQLite") : provider_);
  });
}

HRESULT ConnectionObject::put_Provider(BSTR provider) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireClosed();
    provider_ = View(provider);
  });
}

HRESULT ConnectionObject::get_Errors(Errors** errors) noexcept {
  return Member(kSource, IID__Connection, [&] {
    ClearOut(errors);
    *errors = com::ComPtr<Errors>(errors_).detach();
  });
}

HRESULT ConnectionObject::get_Version(BSTR* version) noexcept {
  return Member(kSource, IID__Connection, [&] {
    ClearOut(version);
    *version = WideToBstr(u"2.7");
  });
}

HRESULT ConnectionObject::get_CommandTimeout(LONG* seconds) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireOut(seconds);
    *seconds = command_timeout_;
  });
}
HRESULT ConnectionObject::put_CommandTimeout(LONG seconds) noexcept {
  return Member(kSource, IID__Connection, [&] {
    if (seconds < 0) FailInvalidArgument();
    command_timeout_ = seconds;
  });
}
HRESULT ConnectionObject::get_ConnectionTimeout(LONG* seconds) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireOut(seconds);
    *seconds = connection_timeout_;
  });
}
HRESULT ConnectionObject::put_ConnectionTimeout(LONG seconds) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireClosed();
    if (seconds < 0) FailInvalidArgument();
    connection_timeout_ = seconds;
  });
}
HRESULT ConnectionObject::get_DefaultDatabase(BSTR* name) noexcept {
  return Member(kSource, IID__Connection, [&] {
    ClearOut(name);
    *name = WideToBstr(default_database_);
  });
}
HRESULT ConnectionObject::put_DefaultDatabase(BSTR name) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireClosed();
    default_database_ = View(name);
  });
}
HRESULT ConnectionObject::get_IsolationLevel(IsolationLevelEnum* level) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireOut(level);
    *level = isolation_;
  });
}
HRESULT ConnectionObject::put_IsolationLevel(IsolationLevelEnum level) noexcept {
  return Member(kSource, IID__Connection, [&] { isolation_ = level; });
}
HRESULT ConnectionObject::get_Attributes(LONG* attributes) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireOut(attributes);
    *attributes = attributes_;
  });
}
HRESULT ConnectionObject::put_Attributes(LONG attributes) noexcept {
  return Member(kSource, IID__Connection, [&] { attributes_ = attributes; });
}
HRESULT ConnectionObject::get_CursorLocation(CursorLocationEnum* location) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireOut(location);
    *location = cursor_location_;
  });
}
HRESULT ConnectionObject::put_CursorLocation(CursorLocationEnum location) noexcept {
  return Member(kSource, IID__Connection, [&] { cursor_location_ = location; });
}
HRESULT ConnectionObject::get_Mode(ConnectModeEnum* mode) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireOut(mode);
    *mode = mode_;
  });
}
HRESULT ConnectionObject::put_Mode(ConnectModeEnum mode) noexcept {
  return Member(kSource, IID__Connection, [&] {
    RequireClosed();
    mode_ = mode;
  });
}

HRESULT ConnectionObject::get_Properties(Properties** properties) noexcept {
  return Member(kSource, IID__Connection, [&] {
    ClearOut(properties);
    FailNotSupported();
  });
}

HRESULT ConnectionObject::OpenSchema(LONG, VARIANT, VARIANT, _Recordset** recordset) noexcept {
  return Member(kSource, IID__Connection, [&] {
    ClearOut(recordset);
    OpenSession();
    FailNotSupported();
  });
}

HRESULT ConnectionObject::Cancel() noexcept { return S_OK; }  // nothing runs asynchronously

}  // namespace zarvo::ado
