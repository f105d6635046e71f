// `TOrvoConnections`: the manager (class ZarvoConnections.OrvoConnections).
//
// Pointed at a registry location (RootKey, RegistryKey) and given a pass
// phrase, the manager turns every subkey under the key path into one
// OrvoConnection when it is activated, and keeps them in an ordered list:
// an entry's position is its index in every member and event. It adds
// connections through the editor dialog (New), deletes stored ones with
// their keys (Delete), and passes every database event of its connections on
// to its own subscribers with the connection's index.
//
// Ownership: the list holds a counted reference per entry and every
// connection holds one back to the manager; the cycle ends when the list is
// emptied (deactivation, Load). A client that releases an active manager
// therefore keeps it alive; deactivate it first.
//
// Re-entrancy: subscribers, the question box and the editor run inside the
// calls that raise them and may call back into the manager. The list is
// never walked by iterator across such a call, and an emptied list reads
// empty to every call made while its entries are being released.
#pragma once

#include <string>
#include <vector>

#include "ZarvoConnections_TLB.h"
#include "automation/variant.h"
#include "com/com_ptr.h"
#include "errors/exception.h"
#include "server/automation_object.h"

namespace zarvo::manager {

// New and Delete on an inactive manager.
class ENotActive : public Exception {
 public:
  ENotActive();
};

// Delete of a connection whose database connection is open.
class EDeleteConnectedObject : public Exception {
 public:
  EDeleteConnectedObject();
};

class TOrvoConnections final
    : public server::AutomationObject<TOrvoConnections, IOrvoConnections, IOrvoEventosConexion> {
 public:
  using ThreadingModel = com::ApartmentThreaded;

  TOrvoConnections();
  ~TOrvoConnections() override;

  // IOrvoConnections.
  HRESULT STDMETHODCALLTYPE get_RootKey(VARIANT* value) noexcept override;
  // Stores a copy of what `value` holds (references followed), whatever its
  // type; the connections made later receive it.
  HRESULT STDMETHODCALLTYPE put_RootKey(VARIANT value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_RegistryKey(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE put_RegistryKey(BSTR value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Password(BSTR* value) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Password(BSTR value) noexcept override;
  // The value last stored, unchanged (1 reads 1).
  HRESULT STDMETHODCALLTYPE get_Active(VARIANT_BOOL* value) noexcept override;
  // Activation loads every stored connection and raises Activated;
  // deactivation asks first when a connection is open (headless: the answer
  // is No), then empties the list and raises DeActivated.
  HRESULT STDMETHODCALLTYPE put_Active(VARIANT_BOOL value) noexcept override;
  HRESULT STDMETHODCALLTYPE Load() noexcept override;
  HRESULT STDMETHODCALLTYPE get_Count(LONG* value) noexcept override;
  // "List index out of bounds (%d)" outside 0 .. Count - 1.
  HRESULT STDMETHODCALLTYPE get_Items(LONG index, IOrvoConnection** result) noexcept override;
  // The first entry whose GUID equals `name` (after the 8-bit round trip,
  // case-sensitive), or null.
  HRESULT STDMETHODCALLTYPE get_ItemByName(BSTR name, IOrvoConnection** result) noexcept override;
  HRESULT STDMETHODCALLTYPE New(LONG handle, VARIANT_BOOL* result) noexcept override;
  // True when the entry's key was deleted. A key path that has an empty
  // component (an empty GUID or key path among them) deletes nothing in the
  // registry: with it DeleteTree would remove records that are not the
  // entry's. The entry is removed and RecordNotify(raDeleted) raised either way.
  HRESULT STDMETHODCALLTYPE Delete(LONG index, VARIANT_BOOL* result) noexcept override;

  // IOrvoEventosConexion: each raises the manager event of the same name
  // with the notifying connection's index (-1 when it is not in the list).
  HRESULT STDMETHODCALLTYPE BeginTransComplete(IUnknown* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE CommitTransComplete(IUnknown* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE RollbackTransComplete(IUnknown* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE WillExecute(IUnknown* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE ConnectedComplete(IUnknown* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE Disconnect(IUnknown* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE ExecuteComplete(IUnknown* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE WillConnect(IUnknown* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE RecordNotify(IUnknown* connection, OrvoRecordAction action) noexcept override;

 private:
  using ConnectionList = std::vector<com::ComPtr<IOrvoConnection>>;

  void SetActive(VARIANT_BOOL value);
  void LoadConnections();
  bool AnyConnectionOpen() const;
  // Empties the list; calls made while the entries are being released (a
  // connection closing on its way out) see it empty already.
  void ClearConnections();
  bool AddNew(LONG handle);
  bool DeleteEntry(LONG index);
  // A new connection with the manager's location, pass phrase and link.
  com::ComPtr<IOrvoConnection> NewConnection(const std::u16string* guid);
  IOrvoConnections* Self() noexcept { return static_cast<IOrvoConnections*>(this); }

  LONG IndexOfConnection(IUnknown* connection) const;
  // Raises the database event `dispid` for the notifying connection.
  HRESULT Relay(DISPID dispid, IUnknown* connection) noexcept;
  // Delivers the event `dispid` with the arguments its table names, read
  // from NotifyIndex and NotifyAction.
  void FireEvent(DISPID dispid);

  ConnectionList connections_;
  automation::Variant root_;
  std::u16string registry_key_;
  std::u16string password_;
  VARIANT_BOOL active_ = VARIANT_FALSE;
  LONG notify_index_ = 0;
  OrvoRecordAction notify_action_ = raLoaded;
};

}  // namespace zarvo::manager
