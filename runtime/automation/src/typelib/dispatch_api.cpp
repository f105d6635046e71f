// DispInvoke, DispGetIDsOfNames and CreateStdDispatch: the standard
// IDispatch of an object described by a type description.
#include "automation/dispatch_object.h"
#include "automation/typelib.h"
#include "com/com_ptr.h"
#include "com/error.h"
#include "com/implements.h"

namespace {

using zarvo::com::ComPtr;

// IDispatch over `instance`, described by `info`. With an outer object it
// delegates its IUnknown there (it is then part of that object).
class StandardDispatch final : public zarvo::automation::DispatchObject<StandardDispatch, IDispatch> {
 public:
  StandardDispatch(void* instance, ITypeInfo* info) : instance_(instance), info_(info) {}

  ITypeInfo* DispatchTypeInfo() const noexcept { return info_.get(); }
  void* DispatchInstance() const noexcept { return instance_; }

 private:
  void* instance_;
  ComPtr<ITypeInfo> info_;
};

}  // namespace

extern "C" ZARVO_EXPORT HRESULT DispInvoke(void* instance, ITypeInfo* info, DISPID memid, WORD flags,
                                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                           UINT* arg_error) {
  if (info == nullptr) return E_INVALIDARG;
  return info->Invoke(instance, memid, flags, params, result, exception, arg_error);
}

extern "C" ZARVO_EXPORT HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT name_count, DISPID* ids) {
  if (info == nullptr) return E_INVALIDARG;
  return info->GetIDsOfNames(names, name_count, ids);
}

extern "C" ZARVO_EXPORT HRESULT CreateStdDispatch(IUnknown* outer, void* instance, ITypeInfo* info,
                                                  IUnknown** dispatch) {
  if (dispatch == nullptr) return E_INVALIDARG;
  *dispatch = nullptr;
  if (instance == nullptr || info == nullptr) return E_INVALIDARG;
  return zarvo::com::Guarded([&] {
    ComPtr<StandardDispatch> object = zarvo::com::Make<StandardDispatch>(instance, info);
    if (outer != nullptr) {
      // The outer object holds the inner one through its own IUnknown.
      object->SetOuter(outer);
      IUnknown* inner = object->NonDelegatingUnknown();
      inner->AddRef();
      object.reset();  // inner keeps it alive: the reference moved to `inner`
      *dispatch = inner;
      return;
    }
    *dispatch = static_cast<IDispatch*>(object.detach());
  });
}
