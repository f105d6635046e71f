// IDispatch: late-bound calls by dispatch identifier.
#pragma once

#include "automation/types.h"
#include "com/unknown.h"

inline constexpr IID IID_IDispatch = zarvo::com::ParseGuid("{00020400-0000-0000-C000-000000000046}");

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT name_count, LCID lcid,
                                                  DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* exception, UINT* arg_error) = 0;
};
using LPDISPATCH = IDispatch*;

ZARVO_INTERFACE(IDispatch, IUnknown, IID_IDispatch);
