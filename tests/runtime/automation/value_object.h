// A test object with a default (DISPID_VALUE) property, for conversions of
// objects and reference-count checks.
#pragma once

#include "automation/dispatch.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "com/implements.h"

namespace zarvo::testing {

class ValueObject : public com::Implements<ValueObject, IDispatch> {
 public:
  explicit ValueObject(automation::Variant value) : value_(std::move(value)) {}

  int value_reads = 0;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) noexcept override {
    if (id != DISPID_VALUE || (flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
    if (params == nullptr || params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    ++value_reads;
    if (value_.vt() == VT_ERROR) return value_.get().scode;  // a failing property read
    return VariantCopy(result, value_.ptr());
  }

 private:
  automation::Variant value_;
};

}  // namespace zarvo::testing
