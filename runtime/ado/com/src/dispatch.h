// Late binding for the component's dual interfaces: IDispatch served from
// the type library embedded in this library, so every member is reachable
// by name exactly as its vtable slot declares it.
#pragma once

#include <string>

#include "ado/msado15.h"
#include "automation/typeinfo.h"

namespace zarvo::ado {

// The type description of interface `iid` in this library's own type
// library, loaded once per process; null if it cannot be loaded.
ITypeInfo* DescriptionOf(REFIID iid) noexcept;

HRESULT DispatchTypeInfo(REFIID iid, UINT index, ITypeInfo** info) noexcept;
HRESULT DispatchIdsOfNames(REFIID iid, LPOLESTR* names, UINT count, DISPID* ids) noexcept;
HRESULT DispatchInvoke(void* object, REFIID iid, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* arg_error) noexcept;

}  // namespace zarvo::ado

// The four IDispatch members of an object whose dual interface is `Interface`.
#define ZADO_DISPATCH_MEMBERS(Interface)                                                                           \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {                                     \
    if (count == nullptr) return E_INVALIDARG;                                                                     \
    *count = 1;                                                                                                    \
    return S_OK;                                                                                                   \
  }                                                                                                                \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) noexcept override {                   \
    return ::zarvo::ado::DispatchTypeInfo(IID_##Interface, index, info);                                           \
  }                                                                                                                \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept override { \
    return ::zarvo::ado::DispatchIdsOfNames(IID_##Interface, names, count, ids);                                    \
  }                                                                                                                \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,      \
                                   EXCEPINFO* exception, UINT* arg_error) noexcept override {                      \
    return ::zarvo::ado::DispatchInvoke(static_cast<Interface*>(this), IID_##Interface, id, flags, params, result, \
                                        exception, arg_error);                                                     \
  }
