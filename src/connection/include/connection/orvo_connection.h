// `TOrvoConnection`: one stored connection definition (class
// ZarvoConnections.OrvoConnection).
//
// The object carries an identifier, an author, a description and a plain
// connection string; it knows where its registry record lives (RootKey and
// RegistryKey) and the pass phrase that protects the stored connection
// string. It owns one database component (`DbConnection`, an ADO
// Connection) for its whole life and relays every event of that component,
// first to its manager (IOrvoEventosConexion, by vtable) and then to its own
// subscribers (IOrvoConnectionEvents, by DISPID).
//
// Identity and lifetime. The object answers ConnectionEventsVt itself, but
// the database component is subscribed to a separate forwarder that does
// not own the connection: the component's counted reference on its
// subscriber would otherwise keep the connection alive for ever. The
// forwarder's link is cleared when the connection goes, so a client that
// keeps ConnectionObject never raises an event into a destroyed object.
// pUnk in every event is the connection's own IUnknown.
//
// Threads: apartment model; every call on the client's thread. Events from
// the component arrive inside the component calls that cause them.
#pragma once

#include <string>

#include "ZarvoConnections_TLB.h"
#include "automation/variant.h"
#include "com/com_ptr.h"
#include "server/automation_object.h"

namespace zarvo::connection {

class ConnectionEventForwarder;

class TOrvoConnection final
    : public server::AutomationObject<TOrvoConnection, IOrvoConnection, ConnectionEventsVt> {
 public:
  using ThreadingModel = com::ApartmentThreaded;

  TOrvoConnection();
  ~TOrvoConnection() override;

  // IOrvoConnection: plain properties.
  HRESULT STDMETHODCALLTYPE get_GUID(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE put_GUID(BSTR value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Description(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Description(BSTR value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Author(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Author(BSTR value) noexcept override;
  // Put: the component's own property follows only while it is closed.
  HRESULT STDMETHODCALLTYPE get_ConnectionString(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE put_ConnectionString(BSTR value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_RootKey(VARIANT* value) noexcept override;
  // Stores a copy of what `value` holds (references followed), whatever its
  // type; it is checked when the record is saved or loaded.
  HRESULT STDMETHODCALLTYPE put_RootKey(VARIANT value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_RegistryKey(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE put_RegistryKey(BSTR value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Password(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Password(BSTR value) noexcept override;
  // The database component, the same one for the object's whole life.
  HRESULT STDMETHODCALLTYPE get_ConnectionObject(_Connection** value) noexcept override;
  // Holds `manager` (counted; null clears), asked for IOrvoEventosConexion
  // at every event.
  HRESULT STDMETHODCALLTYPE SetIOrvoConnections(IOrvoConnections* manager) noexcept override;

  // IOrvoConnection: the registry record (connection_storage.cpp).
  HRESULT STDMETHODCALLTYPE Load() noexcept override;
  HRESULT STDMETHODCALLTYPE Save(VARIANT_BOOL* result) noexcept override;
  HRESULT STDMETHODCALLTYPE Edit(LONG handle, LONG* result) noexcept override;

  // IOrvoConnection: the database (connection_database.cpp).
  HRESULT STDMETHODCALLTYPE get_Active(VARIANT_BOOL* value) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Active(VARIANT_BOOL value) noexcept override;
  // Runs `statement` (as command text, or as a stored procedure's name) and
  // hands the component's recordset back in `rs`, releasing what `rs` held.
  // Result: true when `rs` is an open recordset (the statement returned
  // rows). A failing statement fails the member with the component's
  // HRESULT and message; `rs` then stays as the caller passed it.
  HRESULT STDMETHODCALLTYPE ExecuteSQL(BSTR statement, _Recordset** rs, VARIANT_BOOL* result) noexcept override;
  HRESULT STDMETHODCALLTYPE ExecuteSP(BSTR statement, _Recordset** rs, VARIANT_BOOL* result) noexcept override;

  // ConnectionEventsVt: every event but InfoMessage is relayed; arguments are
  // never changed and the status never cancels anything.
  HRESULT STDMETHODCALLTYPE InfoMessage(Error* error, EventStatusEnum* status, _Connection* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE BeginTransComplete(LONG level, Error* error, EventStatusEnum* status,
                                               _Connection* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE CommitTransComplete(Error* error, EventStatusEnum* status,
                                                _Connection* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE RollbackTransComplete(Error* error, EventStatusEnum* status,
                                                  _Connection* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE WillExecute(BSTR* source, CursorTypeEnum* cursor_type, LockTypeEnum* lock_type,
                                        LONG* options, EventStatusEnum* status, _Command* command,
                                        _Recordset* recordset, _Connection* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE ExecuteComplete(LONG records_affected, Error* error, EventStatusEnum* status,
                                            _Command* command, _Recordset* recordset,
                                            _Connection* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE WillConnect(BSTR* connection_string, BSTR* user, BSTR* password, LONG* options,
                                        EventStatusEnum* status, _Connection* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE ConnectComplete(Error* error, EventStatusEnum* status,
                                            _Connection* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE Disconnect(EventStatusEnum* status, _Connection* connection) noexcept override;

 private:
  friend class server::AutomationObject<TOrvoConnection, IOrvoConnection, ConnectionEventsVt>;

  // The internal event codes: 0-7 the component's events, 8 the record
  // notification (subscribers only).
  enum class EventCode { kConnectedComplete, kDisconnect, kBeginTransComplete, kCommitTransComplete,
                         kRollbackTransComplete, kWillExecute, kExecuteComplete, kWillConnect, kRecordNotify };

  // Creation: identifier, database component, subscription. May raise.
  void Initialize();

  // The record (connection_storage.cpp).
  bool SaveRecord();
  void LoadRecord();
  // Sets RecordState and tells the subscribers.
  void NotifyRecord(OrvoRecordAction action);

  // The database (connection_database.cpp).
  LONG DatabaseState() const;
  void SetActive(bool wanted);
  bool Execute(BSTR statement, _Recordset** rs, LONG options);

  // Passes `code` on: the manager first, then every subscriber. Raises only
  // when the subscribers cannot be enumerated.
  void RelayEvent(EventCode code);
  // RelayEvent for the component's events: nothing travels back into it.
  HRESULT RelayComponentEvent(EventCode code) noexcept;
  void NotifyManager(EventCode code) noexcept;

  IUnknown* Self() noexcept;

  std::u16string author_;
  std::u16string connection_string_;
  std::u16string guid_;
  std::u16string description_;
  std::u16string registry_key_;
  std::u16string password_;
  automation::Variant root_;
  com::ComPtr<_Connection> db_connection_;
  LONG event_cookie_ = 0;
  OrvoRecordAction record_state_ = raLoaded;
  com::ComPtr<IOrvoConnections> manager_link_;
  com::ComPtr<ConnectionEventForwarder> forwarder_;
};

}  // namespace zarvo::connection
