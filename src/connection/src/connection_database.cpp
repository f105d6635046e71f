// The connection's database: opening and closing, statements, and the relay
// of the component's events to the manager and the subscribers.
#include "automation/bstr.h"
#include "automation/variant.h"
#include "connection/connection_errors.h"
#include "connection/orvo_connection.h"
#include "server/event_delivery.h"
#include "server/hresult_error.h"

namespace zarvo::connection {
namespace {

using server::CheckInterfaceCall;

constexpr LONG kStateClosed = 0;
constexpr LONG kStateOpen = 1;
constexpr LONG kCommandText = 1;
constexpr LONG kStoredProcedure = 4;

}  // namespace

LONG TOrvoConnection::DatabaseState() const {
  LONG state = kStateClosed;
  CheckInterfaceCall(db_connection_->get_State(&state));
  return state;
}

void TOrvoConnection::SetActive(bool wanted) {
  const bool open = DatabaseState() == kStateOpen;
  if (open == wanted) return;
  if (!wanted) {
    CheckInterfaceCall(db_connection_->Close());
    return;
  }
  // Connecting or executing: start over.
  if (DatabaseState() != kStateClosed) CheckInterfaceCall(db_connection_->Close());
  // The object's own text, which may be newer than the component's.
  const automation::Bstr text(connection_string_);
  const automation::Bstr empty(u"");
  CheckInterfaceCall(db_connection_->Open(text.get(), empty.get(), empty.get(), 0));
}

bool TOrvoConnection::Execute(BSTR statement, _Recordset** rs, LONG options) {
  server::RequireResult(rs);
  if (DatabaseState() != kStateOpen) throw EConnectionNotConnected();
  automation::Variant records_affected;
  com::ComPtr<_Recordset> fresh;
  CheckInterfaceCall(db_connection_->Execute(statement, records_affected.ptr(), options, fresh.put()));
  const com::ComPtr<_Recordset> previous = com::Adopt(*rs);
  *rs = fresh.detach();
  if (*rs == nullptr) return false;
  LONG state = kStateClosed;
  CheckInterfaceCall((*rs)->get_State(&state));
  return state == kStateOpen;
}

HRESULT TOrvoConnection::get_Active(VARIANT_BOOL* value) noexcept {
  return Member([&] {
    *server::RequireResult(value) = VARIANT_FALSE;
    *value = DatabaseState() == kStateOpen ? VARIANT_TRUE : VARIANT_FALSE;
  });
}
HRESULT TOrvoConnection::put_Active(VARIANT_BOOL value) noexcept {
  return Member([&] { SetActive(value != VARIANT_FALSE); });
}
HRESULT TOrvoConnection::ExecuteSQL(BSTR statement, _Recordset** rs, VARIANT_BOOL* result) noexcept {
  return Member([&] {
    *server::RequireResult(result) = VARIANT_FALSE;
    *result = Execute(statement, rs, kCommandText) ? VARIANT_TRUE : VARIANT_FALSE;
  });
}
HRESULT TOrvoConnection::ExecuteSP(BSTR statement, _Recordset** rs, VARIANT_BOOL* result) noexcept {
  return Member([&] {
    *server::RequireResult(result) = VARIANT_FALSE;
    *result = Execute(statement, rs, kStoredProcedure) ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

// The sink: the component's arguments are never looked at or changed.
HRESULT TOrvoConnection::InfoMessage(Error*, EventStatusEnum*, _Connection*) noexcept { return S_OK; }
HRESULT TOrvoConnection::BeginTransComplete(LONG, Error*, EventStatusEnum*, _Connection*) noexcept {
  return RelayComponentEvent(EventCode::kBeginTransComplete);
}
HRESULT TOrvoConnection::CommitTransComplete(Error*, EventStatusEnum*, _Connection*) noexcept {
  return RelayComponentEvent(EventCode::kCommitTransComplete);
}
HRESULT TOrvoConnection::RollbackTransComplete(Error*, EventStatusEnum*, _Connection*) noexcept {
  return RelayComponentEvent(EventCode::kRollbackTransComplete);
}
HRESULT TOrvoConnection::WillExecute(BSTR*, CursorTypeEnum*, LockTypeEnum*, LONG*, EventStatusEnum*, _Command*,
                                     _Recordset*, _Connection*) noexcept {
  return RelayComponentEvent(EventCode::kWillExecute);
}
HRESULT TOrvoConnection::ExecuteComplete(LONG, Error*, EventStatusEnum*, _Command*, _Recordset*,
                                         _Connection*) noexcept {
  return RelayComponentEvent(EventCode::kExecuteComplete);
}
HRESULT TOrvoConnection::WillConnect(BSTR*, BSTR*, BSTR*, LONG*, EventStatusEnum*, _Connection*) noexcept {
  return RelayComponentEvent(EventCode::kWillConnect);
}
HRESULT TOrvoConnection::ConnectComplete(Error*, EventStatusEnum*, _Connection*) noexcept {
  return RelayComponentEvent(EventCode::kConnectedComplete);
}
HRESULT TOrvoConnection::Disconnect(EventStatusEnum*, _Connection*) noexcept {
  return RelayComponentEvent(EventCode::kDisconnect);
}

HRESULT TOrvoConnection::RelayComponentEvent(EventCode code) noexcept {
  // The component's call expects only a result: a relay that cannot reach
  // the subscribers is dropped here, never handed back to it.
  try {
    RelayEvent(code);
  } catch (...) {
  }
  return S_OK;
}

void TOrvoConnection::NotifyManager(EventCode code) noexcept {
  if (!manager_link_ || code == EventCode::kRecordNotify) return;
  const com::ComPtr<IOrvoEventosConexion> manager = manager_link_.try_as<IOrvoEventosConexion>();
  if (!manager) return;
  IUnknown* self = Self();
  // The manager's answer does not matter to the relay.
  switch (code) {
    case EventCode::kConnectedComplete: (void)manager->ConnectedComplete(self); break;
    case EventCode::kDisconnect: (void)manager->Disconnect(self); break;
    case EventCode::kBeginTransComplete: (void)manager->BeginTransComplete(self); break;
    case EventCode::kCommitTransComplete: (void)manager->CommitTransComplete(self); break;
    case EventCode::kRollbackTransComplete: (void)manager->RollbackTransComplete(self); break;
    case EventCode::kWillExecute: (void)manager->WillExecute(self); break;
    case EventCode::kExecuteComplete: (void)manager->ExecuteComplete(self); break;
    case EventCode::kWillConnect: (void)manager->WillConnect(self); break;
    case EventCode::kRecordNotify: break;
  }
}

void TOrvoConnection::RelayEvent(EventCode code) {
  NotifyManager(code);
  static constexpr DISPID kSubscriberDispid[] = {
      DISPID_IOrvoConnectionEvents_ConnectedComplete,     DISPID_IOrvoConnectionEvents_Disconnect,
      DISPID_IOrvoConnectionEvents_BeginTransComplete,    DISPID_IOrvoConnectionEvents_CommitTransComplete,
      DISPID_IOrvoConnectionEvents_RollbackTransComplete, DISPID_IOrvoConnectionEvents_WillExecute,
      DISPID_IOrvoConnectionEvents_ExecuteComplete,       DISPID_IOrvoConnectionEvents_WillConnect,
      DISPID_IOrvoConnectionEvents_RecordNotify};
  const DISPID dispid = kSubscriberDispid[static_cast<int>(code)];
  if (code == EventCode::kRecordNotify) {
    server::DeliverToSubscribers(*event_point(), dispid, {Self(), static_cast<LONG>(record_state_)});
  } else {
    server::DeliverToSubscribers(*event_point(), dispid, {Self()});
  }
}

}  // namespace zarvo::connection
