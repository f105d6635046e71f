// The class object of an in-process server's creatable class.
//
//   factory = zarvo::com::Make<zarvo::com::ClassObject<ConnectionObject, _Connection>>();
//
// Each library that serves objects instantiates the template in its own
// code, so LockServer and the class object's own life count on that
// library's ThisModule() (see com/module.h).
#pragma once

#include "com/error.h"
#include "com/implements.h"
#include "com/module.h"

namespace zarvo::com {

// Creates `Object` (default-constructed through Make) and answers the
// interface asked for, starting from `Identity`, the object's first
// interface. No aggregation.
template <class Object, class Identity>
class ClassObject final : public Implements<ClassObject<Object, Identity>, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<Object> created;
    HRESULT hr = Guarded([&] { created = Make<Object>(); });
    if (FAILED(hr)) return hr;
    return static_cast<Identity*>(created.get())->QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    if (lock) {
      ThisModule().Increment();
    } else {
      ThisModule().Decrement();
    }
    return S_OK;
  }

 private:
  ModuleReference module_;
};

}  // namespace zarvo::com
