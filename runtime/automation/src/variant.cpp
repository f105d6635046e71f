// VariantInit, VariantClear, VariantCopy, VariantCopyInd.
#include "automation/dispatch.h"
#include "automation/oleauto.h"
#include "variant_types.h"

namespace zarvo::automation::detail {

bool IsValidVariantType(VARTYPE vt) {
  if ((vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) != 0) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  const bool byref = (vt & VT_BYREF) != 0;
  const bool array = (vt & VT_ARRAY) != 0;
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
      return !byref && !array;
    case VT_VARIANT:
      return byref || array;
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    case VT_RECORD:
      return false;  // user-defined records are not supported by this runtime
    default:
      return false;
  }
}

HRESULT Dereference(const VARIANT& source, VARIANT* view) {
  VariantInit(view);
  if ((source.vt & VT_BYREF) == 0) {
    *view = source;
    return S_OK;
  }
  if (source.byref == nullptr) return E_INVALIDARG;
  const VARTYPE vt = source.vt & ~VT_BYREF;
  if (vt == VT_VARIANT) {
    const VARIANT& inner = *source.pvarVal;
    if (inner.vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
    return Dereference(inner, view);
  }
  view->vt = vt;
  if ((vt & VT_ARRAY) != 0) {
    view->parray = *source.pparray;
    return S_OK;
  }
  switch (vt) {
    case VT_I1: case VT_UI1: view->bVal = *source.pbVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: view->iVal = *source.piVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: view->lVal = *source.plVal; break;
    case VT_R4: view->fltVal = *source.pfltVal; break;
    case VT_R8: case VT_DATE: view->dblVal = *source.pdblVal; break;
    case VT_I8: case VT_UI8: case VT_CY: view->llVal = *source.pllVal; break;
    case VT_BSTR: view->bstrVal = *source.pbstrVal; break;
    case VT_UNKNOWN: case VT_DISPATCH: view->punkVal = *source.ppunkVal; break;
    case VT_DECIMAL:
      view->decVal = *source.pdecVal;
      view->vt = VT_DECIMAL;
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

HRESULT ReplaceWith(VARIANT* target, VARIANT* owned) {
  const HRESULT cleared = VariantClear(target);
  if (FAILED(cleared)) {
    VariantClear(owned);
    return cleared;
  }
  *target = *owned;
  VariantInit(owned);
  return S_OK;
}

}  // namespace zarvo::automation::detail

using zarvo::automation::detail::Dereference;
using zarvo::automation::detail::ReplaceWith;
using zarvo::automation::detail::IsValidVariantType;

extern "C" {

ZARVO_EXPORT void VariantInit(VARIANTARG* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

ZARVO_EXPORT HRESULT VariantClear(VARIANTARG* v) {
  if (v == nullptr) return E_INVALIDARG;
  if (!IsValidVariantType(v->vt)) return DISP_E_BADVARTYPE;
  if ((v->vt & VT_BYREF) == 0) {
    if ((v->vt & VT_ARRAY) != 0) {
      if (v->parray != nullptr) {
        const HRESULT hr = SafeArrayDestroy(v->parray);
        if (FAILED(hr)) return hr;
      }
    } else {
      switch (v->vt) {
        case VT_BSTR:
          SysFreeString(v->bstrVal);
          break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
          if (v->punkVal != nullptr) v->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  VariantInit(v);
  return S_OK;
}

ZARVO_EXPORT HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (target == source) return S_OK;
  if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  // Build the copy first so that a failure leaves the target as it was.
  VARIANT copy = *source;
  if ((source->vt & VT_BYREF) == 0) {
    if ((source->vt & VT_ARRAY) != 0) {
      if (source->parray != nullptr) {
        const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (source->vt == VT_BSTR) {
      if (source->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal),
                                             SysStringByteLen(source->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
      }
    } else if (source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) {
      if (source->punkVal != nullptr) source->punkVal->AddRef();
    }
  }
  return ReplaceWith(target, &copy);
}

ZARVO_EXPORT HRESULT VariantCopyInd(VARIANT* target, const VARIANTARG* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  if ((source->vt & VT_BYREF) == 0) return VariantCopy(target, source);
  VARIANT value;
  const HRESULT found = Dereference(*source, &value);
  if (FAILED(found)) return found;
  // `value` borrows; copying into a temporary first keeps target == source safe.
  VARIANT copy;
  VariantInit(&copy);
  const HRESULT hr = VariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  return ReplaceWith(target, &copy);
}

}  // extern "C"
