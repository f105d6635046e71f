// Connection: one database session over the engine layer, with the
// platform's state rules, its Errors collection and its events.
//
// Events go to every subscriber of the ConnectionEvents connection point,
// synchronously inside the call that causes them:
//   Open     WillConnect (may change the strings, or cancel), ConnectComplete
//   Close    Disconnect
//   Execute, Recordset.Open
//            WillExecute (may change the text, or cancel), ExecuteComplete
//   BeginTrans/CommitTrans/RollbackTrans  their ...Complete event
//   server notices (PostgreSQL NOTICE, ODBC informational diagnostics)
//            InfoMessage, once the engine's call that received them has
//            returned (before that call's completion event); notices that
//            come while a recordset fetches rows wait for the connection's
//            next call
// A completion event after a failure carries the Error and
// adStatusErrorsOccurred; a cancelled operation fails with
// adErrOperationCancelled after its completion event.
//
// A subscriber offering ConnectionEventsVt is called through it; one that
// answers only the ConnectionEvents dispinterface or IDispatch is called
// through Invoke with the dispinterface's DISPIDs (late_bound_events.h), in
// the same round and with the same effect of its adStatus. Advise answers
// CONNECT_E_CANNOTCONNECT for a subscriber offering neither.
//
// CommandTimeout, ConnectionTimeout, IsolationLevel, Mode, CursorLocation,
// Attributes and DefaultDatabase are kept and read back but do not change
// what the engines do.
//
// Closing a connection closes the recordsets it produced and rolls back a
// transaction still open, so that nothing stays half-done on the server.
// Asynchronous options (adAsyncConnect, adAsyncExecute) run synchronously.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ado/engine/session.h"
#include "ado/msado15.h"
#include "automation/connection_points.h"
#include "automation/event_points.h"
#include "automation/error_info.h"
#include "com/implements.h"
#include "com/module.h"
#include "dispatch.h"
#include "error_objects.h"
#include "event_point.h"
#include "recordset.h"

namespace zarvo::ado {

class ConnectionObject final
    : public DescribedObject<ConnectionObject, _Connection, ISupportErrorInfo> {
 public:
  // The component's classes are registered ThreadingModel=Apartment.
  using ThreadingModel = com::ApartmentThreaded;
  ConnectionObject();
  ~ConnectionObject() override;

  // Connection points are part of this object (see event_point.h).
  void* QueryExtraInterface(REFIID iid) noexcept;

  // The connection object behind `object` when it is one of this
  // component's connections; null for anything else.
  static com::ComPtr<ConnectionObject> FromInterface(IUnknown* object) noexcept;

  bool is_open() const noexcept { return session_ != nullptr; }

  // Open, throwing what Open reports.
  void Connect(BSTR connection_string, BSTR user, BSTR password, LONG options);

  // Recordset.Open: runs `command` into `target` with WillExecute and
  // ExecuteComplete around it, both naming `target` (and WillExecute the
  // cursor and lock type asked for). `target` stays closed when the
  // command yields no rows. Throws what Execute reports.
  // REQUIRES: `target` closed.
  void OpenRecordset(BSTR command, LONG options, CursorTypeEnum cursor, LockTypeEnum lock, RecordsetObject* target);

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override;

  // _Connection
  HRESULT STDMETHODCALLTYPE get_Properties(Properties** properties) noexcept override;
  HRESULT STDMETHODCALLTYPE get_ConnectionString(BSTR* text) noexcept override;
  HRESULT STDMETHODCALLTYPE put_ConnectionString(BSTR text) noexcept override;
  HRESULT STDMETHODCALLTYPE get_CommandTimeout(LONG* seconds) noexcept override;
  HRESULT STDMETHODCALLTYPE put_CommandTimeout(LONG seconds) noexcept override;
  HRESULT STDMETHODCALLTYPE get_ConnectionTimeout(LONG* seconds) noexcept override;
  HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(LONG seconds) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) noexcept override;
  HRESULT STDMETHODCALLTYPE Close() noexcept override;
  HRESULT STDMETHODCALLTYPE Execute(BSTR command, VARIANT* records_affected, LONG options,
                                    _Recordset** recordset) noexcept override;
  HRESULT STDMETHODCALLTYPE BeginTrans(LONG* level) noexcept override;
  HRESULT STDMETHODCALLTYPE CommitTrans() noexcept override;
  HRESULT STDMETHODCALLTYPE RollbackTrans() noexcept override;
  HRESULT STDMETHODCALLTYPE Open(BSTR connection_string, BSTR user, BSTR password, LONG options) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Errors(Errors** errors) noexcept override;
  HRESULT STDMETHODCALLTYPE get_DefaultDatabase(BSTR* name) noexcept override;
  HRESULT STDMETHODCALLTYPE put_DefaultDatabase(BSTR name) noexcept override;
  HRESULT STDMETHODCALLTYPE get_IsolationLevel(IsolationLevelEnum* level) noexcept override;
  HRESULT STDMETHODCALLTYPE put_IsolationLevel(IsolationLevelEnum level) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Attributes(LONG* attributes) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Attributes(LONG attributes) noexcept override;
  HRESULT STDMETHODCALLTYPE get_CursorLocation(CursorLocationEnum* location) noexcept override;
  HRESULT STDMETHODCALLTYPE put_CursorLocation(CursorLocationEnum location) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Mode(ConnectModeEnum* mode) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Mode(ConnectModeEnum mode) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Provider(BSTR* provider) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Provider(BSTR provider) noexcept override;
  HRESULT STDMETHODCALLTYPE get_State(LONG* state) noexcept override;
  HRESULT STDMETHODCALLTYPE OpenSchema(LONG schema, VARIANT restrictions, VARIANT schema_id,
                                       _Recordset** recordset) noexcept override;
  HRESULT STDMETHODCALLTYPE Cancel() noexcept override;

 private:
  void RequireClosed() const;
  engine::Session& OpenSession() const;
  // Records `error` in Errors and answers the Error item events carry.
  com::ComPtr<ErrorItem> Record(const engine::EngineError& error, HRESULT code);
  void CloseSession() noexcept;
  void RaiseInfoMessage(const engine::EngineError& notice) noexcept;
  // InfoMessage for the notices the engine's last call left, in order.
  void RaiseNotices() noexcept;
  void RaiseTransactionComplete(unsigned event, LONG level, Error* error) noexcept;
  void RaiseExecuteComplete(LONG records, Error* error, _Recordset* recordset) noexcept;
  void RaiseConnectComplete(Error* error) noexcept;
  void EndTransaction(bool commit);
  // Execute and OpenRecordset: answers the new recordset (Execute, `target`
  // null; none with adExecuteNoRecords) and the records affected.
  com::ComPtr<RecordsetObject> Run(BSTR command, LONG options, CursorTypeEnum cursor, LockTypeEnum lock,
                                   RecordsetObject* target, LONG* records);

  com::ModuleReference module_;
  // Lets recordsets from Execute name this connection without holding it.
  std::shared_ptr<ConnectionObject*> anchor_ = std::make_shared<ConnectionObject*>(this);
  // The connection-point container (IConnectionPointContainer) and its one
  // point, for ConnectionEvents.
  automation::EventPoints event_points_{Identity()};
  automation::EventPoint* const events_ = &event_points_.Add(DIID_ConnectionEvents, &AdmitConnectionSink);
  com::ComPtr<ErrorList> errors_;
  std::shared_ptr<engine::Session> session_;
  std::vector<std::weak_ptr<RowSource>> results_;  // recordsets to close with the connection
  std::vector<engine::EngineError> notices_;       // not yet raised as InfoMessage
  std::u16string connection_string_;
  std::u16string provider_;
  std::u16string default_database_;
  LONG command_timeout_ = 30;
  LONG connection_timeout_ = 15;
  LONG attributes_ = 0;
  IsolationLevelEnum isolation_ = adXactReadCommitted;
  CursorLocationEnum cursor_location_ = adUseServer;
  ConnectModeEnum mode_ = adModeUnknown;
};

}  // namespace zarvo::ado
