// The connection object as clients meet it: a registry sandbox with the
// database component and the server library registered by the real regsvr
// tool, objects created through CoCreateInstance, and event receivers that
// write what they see into one shared log.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZarvoConnections_TLB.h"
#include "automation/bstr.h"
#include "com/com_ptr.h"
#include "com/implements.h"
#include "com/initialization.h"
#include "support/temp_dir.h"

namespace zarvo::connection::testing {

using automation::Bstr;
using com::ComPtr;

// Every event a receiver sees, in order: "manager:WillConnect",
// "first:208", "second:209(2)" (DISPID, then integer arguments).
using EventLog = std::vector<std::string>;

// A subscriber as script hosts make them: IDispatch only, answering one
// event interface identifier (the connection's unless told otherwise).
// Checks that every interface argument is `expected_unknown` when set.
class Subscriber final : public com::Implements<Subscriber, IDispatch> {
 public:
  Subscriber(std::string name, EventLog& log, bool fails = false, const IID& events = DIID_IOrvoConnectionEvents)
      : name_(std::move(name)), log_(log), fails_(fails), events_(events) {}

  void* QueryExtraInterface(REFIID iid) noexcept { return iid == events_ ? static_cast<IDispatch*>(this) : nullptr; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) noexcept override;

  // Runs inside the next event call (once), e.g. to close the connection.
  std::function<void()> on_next_event;
  // The pUnk every event must carry (null: not checked).
  IUnknown* expected_unknown = nullptr;

 private:
  std::string name_;
  EventLog& log_;
  bool fails_;
  IID events_;
};

// The manager's side of the relay: IOrvoEventosConexion by vtable.
class ManagerStandIn final : public com::Implements<ManagerStandIn, IOrvoConnections, IOrvoEventosConexion> {
 public:
  explicit ManagerStandIn(EventLog& log) : log_(log) {}

  // IDispatch (unused by the relay).
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) noexcept override {
    return E_NOTIMPL;
  }
  // IOrvoConnections: never called by a connection.
  HRESULT STDMETHODCALLTYPE get_RootKey(VARIANT*) noexcept override { return Unexpected("RootKey"); }
  HRESULT STDMETHODCALLTYPE put_RootKey(VARIANT) noexcept override { return Unexpected("RootKey"); }
  HRESULT STDMETHODCALLTYPE get_RegistryKey(BSTR*) noexcept override { return Unexpected("RegistryKey"); }
  HRESULT STDMETHODCALLTYPE put_RegistryKey(BSTR) noexcept override { return Unexpected("RegistryKey"); }
  HRESULT STDMETHODCALLTYPE get_Active(VARIANT_BOOL*) noexcept override { return Unexpected("Active"); }
  HRESULT STDMETHODCALLTYPE put_Active(VARIANT_BOOL) noexcept override { return Unexpected("Active"); }
  HRESULT STDMETHODCALLTYPE Load() noexcept override { return Unexpected("Load"); }
  HRESULT STDMETHODCALLTYPE get_Count(LONG*) noexcept override { return Unexpected("Count"); }
  HRESULT STDMETHODCALLTYPE get_Items(LONG, IOrvoConnection**) noexcept override { return Unexpected("Items"); }
  HRESULT STDMETHODCALLTYPE New(LONG, VARIANT_BOOL*) noexcept override { return Unexpected("New"); }
  HRESULT STDMETHODCALLTYPE get_Password(BSTR*) noexcept override { return Unexpected("Password"); }
  HRESULT STDMETHODCALLTYPE put_Password(BSTR) noexcept override { return Unexpected("Password"); }
  HRESULT STDMETHODCALLTYPE Delete(LONG, VARIANT_BOOL*) noexcept override { return Unexpected("Delete"); }
  HRESULT STDMETHODCALLTYPE get_ItemByName(BSTR, IOrvoConnection**) noexcept override {
    return Unexpected("ItemByName");
  }
  // IOrvoEventosConexion.
  HRESULT STDMETHODCALLTYPE BeginTransComplete(IUnknown*) noexcept override { return Note("BeginTransComplete"); }
  HRESULT STDMETHODCALLTYPE CommitTransComplete(IUnknown*) noexcept override { return Note("CommitTransComplete"); }
  HRESULT STDMETHODCALLTYPE RollbackTransComplete(IUnknown*) noexcept override {
    return Note("RollbackTransComplete");
  }
  HRESULT STDMETHODCALLTYPE WillExecute(IUnknown*) noexcept override { return Note("WillExecute"); }
  HRESULT STDMETHODCALLTYPE ConnectedComplete(IUnknown*) noexcept override { return Note("ConnectedComplete"); }
  HRESULT STDMETHODCALLTYPE Disconnect(IUnknown*) noexcept override { return Note("Disconnect"); }
  HRESULT STDMETHODCALLTYPE ExecuteComplete(IUnknown*) noexcept override { return Note("ExecuteComplete"); }
  HRESULT STDMETHODCALLTYPE WillConnect(IUnknown*) noexcept override { return Note("WillConnect"); }
  HRESULT STDMETHODCALLTYPE RecordNotify(IUnknown*, OrvoRecordAction) noexcept override {
    return Note("RecordNotify");
  }

 private:
  HRESULT Note(const char* event) {
    log_.push_back(std::string("manager:") + event);
    return E_FAIL;  // the relay ignores the manager's answer
  }
  HRESULT Unexpected(const char* member) {
    ADD_FAILURE() << "the connection called the manager's " << member;
    return E_NOTIMPL;
  }
  EventLog& log_;
};

// Releases the caller's last reference and answers what Release gave.
template <class T>
ULONG FinalRelease(ComPtr<T>& object) {
  T* raw = object.detach();
  return raw == nullptr ? 0 : raw->Release();
}

std::string Utf8(BSTR text);
std::u16string Wide(const std::string& utf8);

// The registry sandbox, the thread initialised, both libraries registered.
class RegisteredServer : public zarvo::testing::RegistrySandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new OrvoConnection through CoCreateInstance.
  ComPtr<IOrvoConnection> NewConnection();
  // A connection placed at HKCU\`key_path`, with the pass phrase "clave".
  ComPtr<IOrvoConnection> PlacedConnection(const std::string& key_path = "Software\\Orvo\\Conexiones");
  // Subscribes `sink` to `source`'s events of interface `events` (the
  // connection's unless told otherwise); answers the cookie.
  static DWORD Subscribe(IUnknown* source, IUnknown* sink, const IID& events = DIID_IOrvoConnectionEvents);
  // The description of the thread's error information ("" if none).
  std::string LastErrorText();
  // Runs a built tool (bin/NAME ARGS) with `input` on its standard input;
  // answers its exit status and its standard output.
  int RunTool(const std::string& command_line, std::string* output, const std::string& input = {});

  // Whether the server library may be unloaded now.
  HRESULT ServerCanUnloadNow();

  EventLog log_;

 private:
  std::optional<com::ThreadInitialization> com_;
};

}  // namespace zarvo::connection::testing
