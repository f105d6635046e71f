// The IDispatch of an object described by type information, written once:
// the object base (com::Implements) plus the four IDispatch members, served
// from the type description of the object's dual interface through the
// runtime's type-description dispatch (DispGetIDsOfNames, DispInvoke).
//
//   class Widget : public zarvo::automation::DispatchObject<Widget, IWidget, ISupportErrorInfo> {
//    public:
//     // The description of IWidget; borrowed, alive as long as the object.
//     ITypeInfo* DispatchTypeInfo() const noexcept;
//     ...
//   };
//
// The first listed interface is the dual interface whose members Invoke
// calls; every further dual interface of the object shares these members.
// An object that serves the members of another object (the platform's
// standard dispatch) defines `void* DispatchInstance() const noexcept`, the
// function table Invoke calls through.
//
// The answers, the same for every object:
//   GetTypeInfoCount: 1; null count → E_POINTER.
//   GetTypeInfo: index 0 → the description; any other index →
//     DISP_E_BADINDEX and a null result; null result → E_POINTER.
//   GetIDsOfNames / Invoke: a riid other than IID_NULL →
//     DISP_E_UNKNOWNINTERFACE; null ids → E_POINTER; null or no names, or
//     null DISPPARAMS → E_INVALIDARG; an unknown name →
//     DISP_E_UNKNOWNNAME; an unknown DISPID → DISP_E_MEMBERNOTFOUND; a
//     wrong argument count → DISP_E_BADPARAMCOUNT; an argument that does not
//     convert → DISP_E_TYPEMISMATCH with its index in *arg_error; a failing
//     member → DISP_E_EXCEPTION with its error information in *exception.
//   A property put and a put-by-reference are passed on with both put flags
//     set: clients use either for the same property.
//   No description (its library could not be loaded) →
//     TYPE_E_CANTLOADLIBRARY.
#pragma once

#include "automation/dispatch.h"
#include "automation/typelib.h"
#include "com/implements.h"

namespace zarvo::automation {

template <typename Derived, typename Dual, typename... Others>
class DispatchObject : public com::Implements<Derived, Dual, Others...> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept final {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) noexcept final {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeInfo* description = Description();
    if (description == nullptr) return TYPE_E_CANTLOADLIBRARY;
    description->AddRef();
    *info = description;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) noexcept final {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (ids == nullptr) return E_POINTER;
    ITypeInfo* description = Description();
    if (description == nullptr) return TYPE_E_CANTLOADLIBRARY;
    return DispGetIDsOfNames(description, names, count, ids);
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* arg_error) noexcept final {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* description = Description();
    if (description == nullptr) return TYPE_E_CANTLOADLIBRARY;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) flags |= DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
    return DispInvoke(Instance(), description, id, flags, params, result, exception, arg_error);
  }

 protected:
  DispatchObject() = default;
  ~DispatchObject() override = default;

 private:
  ITypeInfo* Description() const noexcept { return static_cast<const Derived*>(this)->DispatchTypeInfo(); }
  void* Instance() noexcept {
    if constexpr (requires(const Derived& object) { object.DispatchInstance(); }) {
      return static_cast<const Derived*>(this)->DispatchInstance();
    } else {
      return static_cast<Dual*>(this);
    }
  }
};

}  // namespace zarvo::automation
