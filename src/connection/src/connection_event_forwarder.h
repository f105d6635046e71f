// The database component's subscriber on a connection's behalf.
//
// The component holds a counted reference on its subscriber; subscribing
// the connection itself would keep the connection alive for ever. The
// forwarder is what the component holds: it passes each event on to the
// connection's own ConnectionEventsVt while the connection lives, and does
// nothing once the connection has let it go (Detach), so a client that keeps
// the component beyond the connection raises no event into a destroyed
// object. It holds the library loaded while the component holds it: its code
// must outlive the connection, for the component's calls and final Release.
#pragma once

#include "ado/msado15.h"
#include "com/implements.h"
#include "com/module.h"

namespace zarvo::connection {

class ConnectionEventForwarder final : public com::Implements<ConnectionEventForwarder, ConnectionEventsVt> {
 public:
  using ThreadingModel = com::ApartmentThreaded;

  // `target` is not owned. REQUIRES: Detach() before `target` is destroyed.
  explicit ConnectionEventForwarder(ConnectionEventsVt* target) noexcept : target_(target) {}

  void Detach() noexcept { target_ = nullptr; }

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
  // Calls `event` on the target with a reference held for the call, so a
  // receiver that releases the connection's last client reference inside
  // the event cannot destroy it under the relay.
  template <typename Event>
  HRESULT Forward(Event&& event) noexcept;

  com::ModuleReference module_reference_;
  ConnectionEventsVt* target_;
};

}  // namespace zarvo::connection
