#include "connection_event_forwarder.h"

#include "com/com_ptr.h"

namespace zarvo::connection {

template <typename Event>
HRESULT ConnectionEventForwarder::Forward(Event&& event) noexcept {
  if (target_ == nullptr) return S_OK;
  com::ComPtr<ConnectionEventsVt> target(target_);
  return event(*target.get());
}

HRESULT ConnectionEventForwarder::InfoMessage(Error* error, EventStatusEnum* status, _Connection* connection) noexcept {
  return Forward([&](ConnectionEventsVt& t) { return t.InfoMessage(error, status, connection); });
}
HRESULT ConnectionEventForwarder::BeginTransComplete(LONG level, Error* error, EventStatusEnum* status,
                                                     _Connection* connection) noexcept {
  return Forward([&](ConnectionEventsVt& t) { return t.BeginTransComplete(level, error, status, connection); });
}
HRESULT ConnectionEventForwarder::CommitTransComplete(Error* error, EventStatusEnum* status,
                                                      _Connection* connection) noexcept {
  return Forward([&](ConnectionEventsVt& t) { return t.CommitTransComplete(error, status, connection); });
}
HRESULT ConnectionEventForwarder::RollbackTransComplete(Error* error, EventStatusEnum* status,
                                                        _Connection* connection) noexcept {
  return Forward([&](ConnectionEventsVt& t) { return t.RollbackTransComplete(error, status, connection); });
}
HRESULT ConnectionEventForwarder::WillExecute(BSTR* source, CursorTypeEnum* cursor_type, LockTypeEnum* lock_type,
                                              LONG* options, EventStatusEnum* status, _Command* command,
                                              _Recordset* recordset, _Connection* connection) noexcept {
  return Forward([&](ConnectionEventsVt& t) {
    return t.WillExecute(source, cursor_type, lock_type, options, status, command, recordset, connection);
  });
}
HRESULT ConnectionEventForwarder::ExecuteComplete(LONG records_affected, Error* error, EventStatusEnum* status,
                                                  _Command* command, _Recordset* recordset,
                                                  _Connection* connection) noexcept {
  return Forward([&](ConnectionEventsVt& t) {
    return t.ExecuteComplete(records_affected, error, status, command, recordset, connection);
  });
}
HRESULT ConnectionEventForwarder::WillConnect(BSTR* connection_string, BSTR* user, BSTR* password, LONG* options,
                                              EventStatusEnum* status, _Connection* connection) noexcept {
  return Forward([&](ConnectionEventsVt& t) {
    return t.WillConnect(connection_string, user, password, options, status, connection);
  });
}
HRESULT ConnectionEventForwarder::ConnectComplete(Error* error, EventStatusEnum* status,
                                                  _Connection* connection) noexcept {
  return Forward([&](ConnectionEventsVt& t) { return t.ConnectComplete(error, status, connection); });
}
HRESULT ConnectionEventForwarder::Disconnect(EventStatusEnum* status, _Connection* connection) noexcept {
  return Forward([&](ConnectionEventsVt& t) { return t.Disconnect(status, connection); });
}

}  // namespace zarvo::connection
