// The manager: activation, loading, lookup, adding and deleting.
#include "manager/orvo_connections.h"

#include <string>
#include <utility>

#include "automation/bstr.h"
#include "automation/oleauto.h"
#include "co_orvo_connection.h"
#include "connection/connection_errors.h"
#include "platform/orvo_utilidades.h"
#include "platform/registry_location.h"
#include "platform/registry_store.h"
#include "server/event_delivery.h"
#include "server/hresult_error.h"
#include "server/property_values.h"
#include "text/code_page.h"

namespace zarvo::manager {
namespace {

using server::NewText;
using server::TextOf;
using connection::ERegistryInfo;
using server::CheckInterfaceCall;

// Edit answers the dialog's modal result, 1 when it closed through "Aceptar" and 2 when cancelled;
// only 1 lets AddNew keep the new connection.
constexpr LONG kEditAccepted = 1;

// A failing get_GUID raises through CheckInterfaceCall, so the member that asked fails as a whole.
std::u16string GuidOf(IOrvoConnection& connection) {
  automation::Bstr guid;
  CheckInterfaceCall(connection.get_GUID(guid.put()));
  return std::u16string(guid.view());
}

// The text as the 8-bit code page gives it back (characters it lacks become
// "?"): identifiers are compared as the registry stores them.
std::u16string ThroughAnsi(std::u16string_view text) { return text::AnsiToWide(text::WideToAnsi(text)); }

// An active connection has its database connection open; deactivation asks about it and Delete
// refuses it.
bool IsOpen(IOrvoConnection& connection) {
  VARIANT_BOOL active = VARIANT_FALSE;
  CheckInterfaceCall(connection.get_Active(&active));
  return active != VARIANT_FALSE;
}

// Whether `path`, one leading "\" aside, has an empty component.
bool HasEmptyComponent(std::u16string_view path) {
  // Walks the path one component at a time. Examples: "\A\B" is checked as "A\B" and has none;
  // "A\\B" meets a separator where a component should start; "A\" ends with an empty one; "" and
  // "\" count as empty.
  if (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  if (path.empty()) return true;
  for (size_t start = 0;;) {
    const size_t end = path.find(u'\\', start);
    if (end == start) return true;
    // At the end of the text, the last component is empty only when the text ended right after a
    // separator.
    if (end == std::u16string_view::npos) return start == path.size();
    start = end + 1;
  }
}

}  // namespace

// These messages become the descriptions the client sees, with the code E_UNEXPECTED.
ENotActive::ENotActive() : Exception("Es necesario que active el manager para que pueda realizar esta acción") {}
EDeleteConnectedObject::EDeleteConnectedObject()
    : Exception(
          "No se puede borrar el registro de la conexión cuando está se encuentra conectada con la base de datos") {}

TOrvoConnections::TOrvoConnections() = default;

// Breaks the list's references, the manager's half of the cycle with its connections.
TOrvoConnections::~TOrvoConnections() { ClearConnections(); }

HRESULT TOrvoConnections::get_RootKey(VARIANT* value) noexcept {
  // The client receives its own copy of the stored variant, not root_ itself.
  return Member([&] { com::ThrowIfFailed(VariantCopy(value, root_.ptr())); }, value);
}
HRESULT TOrvoConnections::put_RootKey(VARIANT value) noexcept {
  return Member([&] {
    root_ = server::KeptCopy(value);
  });
}
HRESULT TOrvoConnections::get_RegistryKey(BSTR* value) noexcept {
  return Member([&] { *value = NewText(registry_key_); }, value);
}
HRESULT TOrvoConnections::put_RegistryKey(BSTR value) noexcept {
  return Member([&] { registry_key_ = TextOf(value); });
}
HRESULT TOrvoConnections::get_Password(BSTR* value) noexcept {
  return Member([&] { *value = NewText(password_); }, value);
}
HRESULT TOrvoConnections::put_Password(BSTR value) noexcept {
  return Member([&] { password_ = TextOf(value); });
}
HRESULT TOrvoConnections::get_Active(VARIANT_BOOL* value) noexcept {
  // The raw stored value is returned, so a client that stored 1 reads 1 and not VARIANT_TRUE.
  return Member([&] { *server::RequireResult(value) = active_; });
}
HRESULT TOrvoConnections::put_Active(VARIANT_BOOL value) noexcept {
  return Member([&] { SetActive(value); });
}
HRESULT TOrvoConnections::Load() noexcept {
  return Member([&] { LoadConnections(); });
}
HRESULT TOrvoConnections::get_Count(LONG* value) noexcept {
  return Member([&] { *server::RequireResult(value) = static_cast<LONG>(connections_.size()); });
}
HRESULT TOrvoConnections::get_Items(LONG index, IOrvoConnection** result) noexcept {
  return Member(
      [&] {
        // The sign is tested before the cast, because -1 cast to size_t would become a huge index
        // instead of failing the test.
        if (index < 0 || static_cast<size_t>(index) >= connections_.size()) {
          throw Exception("List index out of bounds (" + std::to_string(index) + ")");
        }
        *result = com::ComPtr<IOrvoConnection>(connections_[static_cast<size_t>(index)]).detach();
      },
      result);
}
HRESULT TOrvoConnections::get_ItemByName(BSTR name, IOrvoConnection** result) noexcept {
  return Member(
      [&] {
        // The wanted name goes through the 8-bit code page, so it matches GUIDs that were loaded
        // from registry subkey names.
        const std::u16string wanted = ThroughAnsi(TextOf(name));
        for (size_t i = 0; i < connections_.size(); ++i) {
          // A counted copy keeps the entry alive across get_GUID, which may call back into the
          // manager and change the list.
          const com::ComPtr<IOrvoConnection> entry = connections_[i];
          if (GuidOf(*entry.get()) == wanted) {
            *result = com::ComPtr<IOrvoConnection>(entry).detach();
            return;
          }
        }
      },
      result);
}
HRESULT TOrvoConnections::New(LONG handle, VARIANT_BOOL* result) noexcept {
  return Member([&] {
    *server::RequireResult(result) = VARIANT_FALSE;
    *result = AddNew(handle) ? VARIANT_TRUE : VARIANT_FALSE;
  });
}
HRESULT TOrvoConnections::Delete(LONG index, VARIANT_BOOL* result) noexcept {
  return Member([&] {
    *server::RequireResult(result) = VARIANT_FALSE;
    *result = DeleteEntry(index) ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

void TOrvoConnections::SetActive(VARIANT_BOOL value) {
  // Truth values are compared, not raw values: stored 1 and new -1 are both true, so nothing
  // happens and active_ keeps 1.
  if ((active_ != VARIANT_FALSE) == (value != VARIANT_FALSE)) return;
  // Set before loading, so subscribers of each raLoaded notification already see the manager
  // active.
  active_ = value;
  if (value != VARIANT_FALSE) {
    LoadConnections();
    FireEvent(DISPID_IOrvoConnectionsEvents_Activated);
    return;
  }
  if (AnyConnectionOpen() &&
      !platform::QuestionBox(u"Hay conexiones abiertas, ¿desea desactivar el manager de cualquier modo?",
                             u"Orvo Corp")) {
    // A No answer restores the active state as VARIANT_TRUE, whatever value was stored before.
    active_ = VARIANT_TRUE;
    return;
  }
  // The list is emptied before DeActivated, so subscribers see Count 0.
  ClearConnections();
  FireEvent(DISPID_IOrvoConnectionsEvents_DeActivated);
}

bool TOrvoConnections::AnyConnectionOpen() const {
  // Every connection is asked, also after an open one was found.
  bool any = false;
  for (size_t i = 0; i < connections_.size(); ++i) {
    const com::ComPtr<IOrvoConnection> entry = connections_[i];
    // A failing get_Active on any entry raises and aborts the deactivation; the question is never
    // asked.
    any = IsOpen(*entry.get()) || any;
  }
  return any;
}

void TOrvoConnections::ClearConnections() {
  // Each release may drop a connection's last reference, and a closing connection can notify the
  // manager; IndexOfConnection then answers -1 because connections_ is already empty.
  ConnectionList leaving = std::exchange(connections_, {});
  leaving.clear();
}

com::ComPtr<IOrvoConnection> TOrvoConnections::NewConnection(const std::u16string* guid) {
  com::ComPtr<IOrvoConnection> connection = server::CoOrvoConnection::Create();
  // The location and GUID are given before the link; SetIOrvoConnections comes last, so a failure
  // in any earlier put leaves the discarded connection without a reference back to the manager.
  CheckInterfaceCall(connection->put_RootKey(root_.get()));
  CheckInterfaceCall(connection->put_RegistryKey(automation::Bstr(registry_key_).get()));
  if (guid != nullptr) CheckInterfaceCall(connection->put_GUID(automation::Bstr(*guid).get()));
  CheckInterfaceCall(connection->put_Password(automation::Bstr(password_).get()));
  CheckInterfaceCall(connection->SetIOrvoConnections(Self()));
  return connection;
}

void TOrvoConnections::LoadConnections() {
  // The list is emptied even when the location check below raises, so a failed Load leaves the
  // manager with no entries.
  ClearConnections();
  platform::RegistryStore store;
  if (!platform::LocationGiven(root_.get(), registry_key_)) throw ERegistryInfo();
  store.SelectRoot(platform::RootValue(root_.get()));
  // A key that cannot be opened is no error: the list stays empty and no notification is raised.
  if (!store.OpenPath(text::WideToAnsi(registry_key_), false)) return;
  // The names are read and the path closed before any connection loads its own record.
  const std::vector<std::string> names = store.ListSubkeys();
  store.ClosePath();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string guid = text::AnsiToWide(names[i]);
    com::ComPtr<IOrvoConnection> connection = NewConnection(&guid);
    // A connection whose Load fails raises before it joins the list; the entries loaded before it
    // stay.
    CheckInterfaceCall(connection->Load());
    connections_.push_back(std::move(connection));
    // Entries are pushed in subkey order, so i is also the entry's list position: the third subkey
    // is notified with index 2.
    notify_index_ = static_cast<LONG>(i);
    notify_action_ = raLoaded;
    FireEvent(DISPID_IOrvoConnectionsEvents_RecordNotify);
  }
}

bool TOrvoConnections::AddNew(LONG handle) {
  // Both checks come before any connection is made or any dialog is shown.
  if (active_ == VARIANT_FALSE) throw ENotActive();
  if (!platform::LocationGiven(root_.get(), registry_key_)) throw ERegistryInfo();
  com::ComPtr<IOrvoConnection> connection = NewConnection(nullptr);
  LONG modal_result = 0;
  CheckInterfaceCall(connection->Edit(handle, &modal_result));
  // A cancelled connection never joins the list and is released when this member returns.
  if (modal_result != kEditAccepted) return false;
  connections_.push_back(std::move(connection));
  // After the push the new entry is last: a list of 3 grows to 4, and the index is 3.
  notify_index_ = static_cast<LONG>(connections_.size()) - 1;
  notify_action_ = raAdded;
  FireEvent(DISPID_IOrvoConnectionsEvents_RecordNotify);
  return true;
}

bool TOrvoConnections::DeleteEntry(LONG index) {
  if (active_ == VARIANT_FALSE) throw ENotActive();
  // Unlike get_Items, an index out of range answers False and raises no error and no event.
  if (index < 0 || static_cast<size_t>(index) >= connections_.size()) return false;
  const com::ComPtr<IOrvoConnection> entry = connections_[static_cast<size_t>(index)];
  if (IsOpen(*entry.get())) throw EDeleteConnectedObject();

  // The key to delete comes from the entry's own location and GUID, not from the manager's
  // properties.
  automation::Variant root;
  CheckInterfaceCall(entry->get_RootKey(root.put()));
  automation::Bstr key_path;
  CheckInterfaceCall(entry->get_RegistryKey(key_path.put()));
  const std::u16string key(key_path.view());
  const std::u16string guid = GuidOf(*entry.get());
  platform::RegistryStore store;
  store.SelectRoot(platform::RootValue(root.get()));
  // Each part on its own: joined, an empty key path would turn "\GUID" into
  // a key below the root.
  const bool refused = HasEmptyComponent(key) || HasEmptyComponent(guid);
  // The joined path goes to the registry through the 8-bit code page, e.g. key "Software\Orvo" and
  // GUID "X" become "Software\Orvo\X".
  const bool deleted = !refused && store.DeleteTree(text::WideToAnsi(key + u"\\" + guid));

  // The entry may have moved while the registry was busy: remove this one.
  for (size_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i].get() == entry.get()) {
      connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  // The event carries the index the caller passed, read before the removal.
  notify_index_ = index;
  notify_action_ = raDeleted;
  FireEvent(DISPID_IOrvoConnectionsEvents_RecordNotify);
  return deleted;
}

LONG TOrvoConnections::IndexOfConnection(IUnknown* connection) const {
  // Tested before the null and interface checks, so a notification that arrives while the list is
  // being emptied answers -1 and does not fail.
  if (connections_.empty()) return -1;
  if (connection == nullptr) throw Exception("The notifying connection is missing (a null pUnk)");
  com::ComPtr<IOrvoConnection> notifying;
  if (FAILED(connection->QueryInterface(IID_IOrvoConnection, notifying.put_void()))) {
    throw Exception("Interface not supported");
  }
  // Entries are matched by GUID and the first match wins, so two entries with the same GUID both
  // report the lower index.
  const std::u16string wanted = ThroughAnsi(GuidOf(*notifying.get()));
  for (size_t i = 0; i < connections_.size(); ++i) {
    const com::ComPtr<IOrvoConnection> entry = connections_[i];
    if (GuidOf(*entry.get()) == wanted) return static_cast<LONG>(i);
  }
  return -1;
}

HRESULT TOrvoConnections::Relay(DISPID dispid, IUnknown* connection) noexcept {
  return Member([&] {
    // Only the index changes here; notify_action_ keeps its last value, which FireEvent reads only
    // for RecordNotify.
    notify_index_ = IndexOfConnection(connection);
    FireEvent(dispid);
  });
}

HRESULT TOrvoConnections::BeginTransComplete(IUnknown* connection) noexcept {
  return Relay(DISPID_IOrvoConnectionsEvents_BeginTransComplete, connection);
}
HRESULT TOrvoConnections::CommitTransComplete(IUnknown* connection) noexcept {
  return Relay(DISPID_IOrvoConnectionsEvents_CommitTransComplete, connection);
}
HRESULT TOrvoConnections::RollbackTransComplete(IUnknown* connection) noexcept {
  return Relay(DISPID_IOrvoConnectionsEvents_RollbackTransComplete, connection);
}
HRESULT TOrvoConnections::WillExecute(IUnknown* connection) noexcept {
  return Relay(DISPID_IOrvoConnectionsEvents_WillExecute, connection);
}
HRESULT TOrvoConnections::ConnectedComplete(IUnknown* connection) noexcept {
  return Relay(DISPID_IOrvoConnectionsEvents_ConnectedComplete, connection);
}
HRESULT TOrvoConnections::Disconnect(IUnknown* connection) noexcept {
  return Relay(DISPID_IOrvoConnectionsEvents_Disconnect, connection);
}
HRESULT TOrvoConnections::ExecuteComplete(IUnknown* connection) noexcept {
  return Relay(DISPID_IOrvoConnectionsEvents_ExecuteComplete, connection);
}
HRESULT TOrvoConnections::WillConnect(IUnknown* connection) noexcept {
  return Relay(DISPID_IOrvoConnectionsEvents_WillConnect, connection);
}
HRESULT TOrvoConnections::RecordNotify(IUnknown* connection, OrvoRecordAction action) noexcept {
  return Member([&] {
    notify_index_ = IndexOfConnection(connection);
    notify_action_ = action;
    FireEvent(DISPID_IOrvoConnectionsEvents_RecordNotify);
  });
}

void TOrvoConnections::FireEvent(DISPID dispid) {
  switch (dispid) {
    case DISPID_IOrvoConnectionsEvents_RecordNotify:
      // RecordNotify's arguments are the action first, then the index.
      server::DeliverToSubscribers(*event_point(), dispid,
                                   {static_cast<LONG>(notify_action_), notify_index_});
      break;
    case DISPID_IOrvoConnectionsEvents_Activated:
    case DISPID_IOrvoConnectionsEvents_DeActivated:
      server::DeliverToSubscribers(*event_point(), dispid);
      break;
    default:
      // Each database event carries just the notifying connection's index.
      server::DeliverToSubscribers(*event_point(), dispid, {notify_index_});
  }
}

}  // namespace zarvo::manager
