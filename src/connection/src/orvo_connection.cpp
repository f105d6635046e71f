// The connection object's creation, destruction and plain properties.
#include "connection/orvo_connection.h"

#include "automation/bstr.h"
#include "automation/oleauto.h"
#include "connection_event_forwarder.h"
#include "platform/orvo_ado_utils.h"
#include "platform/orvo_utilidades.h"
#include "server/hresult_error.h"
#include "server/property_values.h"

namespace zarvo::connection {
namespace {

using server::NewText;
using server::TextOf;
using server::CheckInterfaceCall;
using server::CheckPlatformCall;

constexpr LONG kStateClosed = 0;

com::ComPtr<IConnectionPoint> ComponentEventPoint(_Connection& component) {
  com::ComPtr<IConnectionPointContainer> container;
  CheckPlatformCall(component.QueryInterface(IID_IConnectionPointContainer, container.put_void()));
  com::ComPtr<IConnectionPoint> point;
  CheckPlatformCall(container->FindConnectionPoint(DIID_ConnectionEvents, point.put()));
  return point;
}

}  // namespace

TOrvoConnection::TOrvoConnection() = default;

void TOrvoConnection::Initialize() {
  guid_ = platform::NewGuidString();
  com::ComPtr<IUnknown> component = platform::CreateDatabaseObject(CLSID_Connection);
  CheckPlatformCall(component->QueryInterface(IID__Connection, db_connection_.put_void()));
  forwarder_ = com::Make<ConnectionEventForwarder>(static_cast<ConnectionEventsVt*>(this));
  DWORD cookie = 0;
  CheckPlatformCall(ComponentEventPoint(*db_connection_.get())->Advise(forwarder_.get(), &cookie));
  event_cookie_ = static_cast<LONG>(cookie);
}

TOrvoConnection::~TOrvoConnection() {
  if (db_connection_) {
    // Closing raises Disconnect through the relay while the object is being
    // destroyed; the object base keeps the count stable meanwhile. Nothing
    // here may throw out of a destructor: a failing component is let go.
    LONG state = kStateClosed;
    if (SUCCEEDED(db_connection_->get_State(&state)) && state != kStateClosed) {
      db_connection_->Close();
      if (event_cookie_ > 0) {
        com::ComPtr<IConnectionPointContainer> container;
        com::ComPtr<IConnectionPoint> point;
        if (SUCCEEDED(db_connection_->QueryInterface(IID_IConnectionPointContainer, container.put_void())) &&
            SUCCEEDED(container->FindConnectionPoint(DIID_ConnectionEvents, point.put()))) {
          point->Unadvise(static_cast<DWORD>(event_cookie_));
        }
      }
    }
  }
  if (forwarder_) forwarder_->Detach();
}

IUnknown* TOrvoConnection::Self() noexcept { return static_cast<IUnknown*>(static_cast<IOrvoConnection*>(this)); }

HRESULT TOrvoConnection::get_GUID(BSTR* value) noexcept {
  return Member([&] { *value = NewText(guid_); }, value);
}
HRESULT TOrvoConnection::put_GUID(BSTR value) noexcept {
  return Member([&] { guid_ = TextOf(value); });
}
HRESULT TOrvoConnection::get_Description(BSTR* value) noexcept {
  return Member([&] { *value = NewText(description_); }, value);
}
HRESULT TOrvoConnection::put_Description(BSTR value) noexcept {
  return Member([&] { description_ = TextOf(value); });
}
HRESULT TOrvoConnection::get_Author(BSTR* value) noexcept {
  return Member([&] { *value = NewText(author_); }, value);
}
HRESULT TOrvoConnection::put_Author(BSTR value) noexcept {
  return Member([&] { author_ = TextOf(value); });
}
HRESULT TOrvoConnection::get_ConnectionString(BSTR* value) noexcept {
  return Member([&] { *value = NewText(connection_string_); }, value);
}
HRESULT TOrvoConnection::put_ConnectionString(BSTR value) noexcept {
  return Member([&] {
    connection_string_ = TextOf(value);
    // An open component keeps the text it was opened with; the object's own
    // text is what the next opening uses.
    if (DatabaseState() == kStateClosed) {
      CheckInterfaceCall(db_connection_->put_ConnectionString(automation::Bstr(connection_string_).get()));
    }
  });
}
HRESULT TOrvoConnection::get_RootKey(VARIANT* value) noexcept {
  return Member([&] { com::ThrowIfFailed(VariantCopy(value, root_.ptr())); }, value);
}
HRESULT TOrvoConnection::put_RootKey(VARIANT value) noexcept {
  return Member([&] {
    root_ = server::KeptCopy(value);
  });
}
HRESULT TOrvoConnection::get_RegistryKey(BSTR* value) noexcept {
  return Member([&] { *value = NewText(registry_key_); }, value);
}
HRESULT TOrvoConnection::put_RegistryKey(BSTR value) noexcept {
  return Member([&] { registry_key_ = TextOf(value); });
}
HRESULT TOrvoConnection::get_Password(BSTR* value) noexcept {
  return Member([&] { *value = NewText(password_); }, value);
}
HRESULT TOrvoConnection::put_Password(BSTR value) noexcept {
  return Member([&] { password_ = TextOf(value); });
}
HRESULT TOrvoConnection::get_ConnectionObject(_Connection** value) noexcept {
  return Member([&] { *value = com::ComPtr<_Connection>(db_connection_).detach(); }, value);
}
HRESULT TOrvoConnection::SetIOrvoConnections(IOrvoConnections* manager) noexcept {
  return Member([&] { manager_link_ = manager; });
}

}  // namespace zarvo::connection
