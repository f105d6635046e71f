#include "late_bound_events.h"

#include "com/error.h"
#include "event_point.h"

#include <initializer_list>

#include "automation/oleauto.h"
#include "com/implements.h"
#include "com/module.h"

namespace zarvo::ado {

namespace {

// The ConnectionEvents dispinterface's DISPIDs (as the type library declares).
enum EventId : DISPID {
  kInfoMessageId = 0,
  kBeginTransCompleteId = 1,
  kRollbackTransCompleteId = 2,
  kCommitTransCompleteId = 3,
  kWillExecuteId = 4,
  kExecuteCompleteId = 5,
  kWillConnectId = 6,
  kConnectCompleteId = 7,
  kDisconnectId = 8,
};

// One argument, built without copying: references point at the caller's
// storage, objects are borrowed for the duration of the call.
VARIANT Object(IDispatch* object) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}
VARIANT Long(LONG value) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
// Enumerations are 32-bit in every event signature.
template <class Enum>
VARIANT LongRef(Enum* value) noexcept {
  static_assert(sizeof(Enum) == sizeof(LONG));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_I4;
  v.plVal = reinterpret_cast<LONG*>(value);
  return v;
}
VARIANT TextRef(BSTR* text) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = text;
  return v;
}

class LateBoundSink final : public com::Implements<LateBoundSink, ConnectionEventsVt> {
 public:
  // Created and called on the connection's thread only.
  using ThreadingModel = com::ApartmentThreaded;
  explicit LateBoundSink(IDispatch* subscriber) : subscriber_(subscriber) {}

  HRESULT STDMETHODCALLTYPE InfoMessage(Error* error, EventStatusEnum* status, _Connection* c) noexcept override {
    return Fire(kInfoMessageId, {Object(error), LongRef(status), Object(c)});
  }
  HRESULT STDMETHODCALLTYPE BeginTransComplete(LONG level, Error* error, EventStatusEnum* status,
                                               _Connection* c) noexcept override {
    return Fire(kBeginTransCompleteId, {Long(level), Object(error), LongRef(status), Object(c)});
  }
  HRESULT STDMETHODCALLTYPE CommitTransComplete(Error* error, EventStatusEnum* status,
                                                _Connection* c) noexcept override {
    return Fire(kCommitTransCompleteId, {Object(error), LongRef(status), Object(c)});
  }
  HRESULT STDMETHODCALLTYPE RollbackTransComplete(Error* error, EventStatusEnum* status,
                                                  _Connection* c) noexcept override {
    return Fire(kRollbackTransCompleteId, {Object(error), LongRef(status), Object(c)});
  }
  HRESULT STDMETHODCALLTYPE WillExecute(BSTR* source, CursorTypeEnum* cursor, LockTypeEnum* lock, LONG* options,
                                        EventStatusEnum* status, _Command* command, _Recordset* recordset,
                                        _Connection* c) noexcept override {
    return Fire(kWillExecuteId, {TextRef(source), LongRef(cursor), LongRef(lock), LongRef(options), LongRef(status),
                                 Object(command), Object(recordset), Object(c)});
  }
  HRESULT STDMETHODCALLTYPE ExecuteComplete(LONG records, Error* error, EventStatusEnum* status, _Command* command,
                                            _Recordset* recordset, _Connection* c) noexcept override {
    return Fire(kExecuteCompleteId,
                {Long(records), Object(error), LongRef(status), Object(command), Object(recordset), Object(c)});
  }
  HRESULT STDMETHODCALLTYPE WillConnect(BSTR* text, BSTR* user, BSTR* password, LONG* options,
                                        EventStatusEnum* status, _Connection* c) noexcept override {
    return Fire(kWillConnectId,
                {TextRef(text), TextRef(user), TextRef(password), LongRef(options), LongRef(status), Object(c)});
  }
  HRESULT STDMETHODCALLTYPE ConnectComplete(Error* error, EventStatusEnum* status, _Connection* c) noexcept override {
    return Fire(kConnectCompleteId, {Object(error), LongRef(status), Object(c)});
  }
  HRESULT STDMETHODCALLTYPE Disconnect(EventStatusEnum* status, _Connection* c) noexcept override {
    return Fire(kDisconnectId, {LongRef(status), Object(c)});
  }

 private:
  // `in_order` is the event's argument list as declared; Invoke wants it last
  // first. At most eight arguments: no allocation on the way.
  HRESULT Fire(DISPID id, std::initializer_list<VARIANT> in_order) noexcept {
    VARIANT args[8];
    UINT count = 0;
    for (auto it = in_order.end(); it != in_order.begin();) args[count++] = *--it;
    DISPPARAMS params{args, nullptr, count, 0};
    EXCEPINFO exception{};
    UINT arg_error = 0;
    HRESULT hr = subscriber_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &exception, &arg_error);
    // A script handler that raised fills the exception; nobody reads it.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return hr;
  }

  com::ModuleReference module_;
  com::ComPtr<IDispatch> subscriber_;
};

}  // namespace

com::ComPtr<ConnectionEventsVt> LateBoundConnectionEvents(IDispatch* subscriber) {
  return com::Make<LateBoundSink>(subscriber);
}

com::ComPtr<IUnknown> AdmitConnectionSink(IUnknown* subscriber, const IID& event_iid) {
  com::ComPtr<ConnectionEventsVt> vtable;
  if (SUCCEEDED(subscriber->QueryInterface(IID_ConnectionEventsVt, vtable.put_void())) && vtable) {
    return com::ComPtr<IUnknown>(static_cast<IUnknown*>(vtable.get()));
  }
  com::ComPtr<IDispatch> dispatch;
  if ((SUCCEEDED(subscriber->QueryInterface(event_iid, dispatch.put_void())) && dispatch) ||
      (SUCCEEDED(subscriber->QueryInterface(IID_IDispatch, dispatch.put_void())) && dispatch)) {
    com::ComPtr<ConnectionEventsVt> adapter = LateBoundConnectionEvents(dispatch.get());
    return com::ComPtr<IUnknown>(static_cast<IUnknown*>(adapter.get()));
  }
  throw com::HResultError(CONNECT_E_CANNOTCONNECT);
}

}  // namespace zarvo::ado
