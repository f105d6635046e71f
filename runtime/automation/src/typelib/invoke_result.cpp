/*
 * Turns a finished native call into what Invoke's caller gets. DeliverResults checks a returned
 * HRESULT first, then commits by-pointer arguments, then hands over either the [retval] (through
 * RetvalToVariant) or the function's own return (through ReturnedToVariant). Whatever the member
 * wrote moves out of its ArgState into the result VARIANT, and the state is left empty so its
 * cleanup does not free it a second time.
 */
#include "typelib/invoke_result.h"

#include <cstring>
#include <utility>

#include "automation/error_info.h"
#include "automation/errors.h"

namespace zarvo::automation::typelib {

namespace {

// The function's own return value (not an HRESULT) as a VARIANT.
HRESULT ReturnedToVariant(const Leaf& r, const ReturnedValue& returned, VARIANT& result) {
  // Starts from VT_EMPTY; the interface branch leaves the rest of the filling to
  // InterfaceToVariant.
  VariantInit(&result);
  if (r.kind == Kind::kInterface) {
    // Returned interface pointers carry a reference, as out-parameters do.
    return InterfaceToVariant(static_cast<IUnknown*>(returned.pointer), r, r.known && r.dispatchable, result);
  }
  VARTYPE vt = r.vt;
  result.vt = vt;
  // Each case reads only the width its union member holds: VT_BOOL keeps the low 16 bits of the
  // integer return as iVal, and VT_UI4 keeps the low 32 as lVal.
  switch (vt) {
    case VT_R4: result.fltVal = returned.single; break;
    case VT_R8:
    case VT_DATE: result.dblVal = returned.real; break;
    case VT_I1:
    case VT_UI1: result.bVal = static_cast<BYTE>(returned.integer); break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: result.iVal = static_cast<SHORT>(returned.integer); break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_HRESULT: result.lVal = static_cast<LONG>(returned.integer); break;
    default:
      // Safe arrays and BSTRs come back as pointers and go into the union's pointer member; any
      // other type keeps the whole 64-bit integer as llVal.
      if ((vt & VT_ARRAY) != 0 || vt == VT_BSTR) {
        result.byref = returned.pointer;
      } else {
        result.llVal = static_cast<LONGLONG>(returned.integer);
      }
      break;
  }
  return S_OK;
}

}  // namespace

HRESULT DeliverResults(const CallPlan& plan, const ReturnedValue& returned, ArgStates& states, VARIANT* result,
                       EXCEPINFO* exception) {
  if (plan.returns_hresult) {
    // The HRESULT is the low 32 bits of the integer return, taken as int32 so that FAILED sees a
    // value such as 0x80004005 as negative.
    HRESULT hr = static_cast<HRESULT>(static_cast<std::int32_t>(returned.integer));
    if (FAILED(hr)) {
      FillExceptionInfo(hr, exception);
      return DISP_E_EXCEPTION;
    }
  }
  for (std::size_t i = 0; i < plan.params.size(); ++i) {
    // The [retval] is skipped here because it becomes the result below rather than being written
    // back into a caller's argument.
    if (plan.params[i].pointer && static_cast<int>(i) != plan.retval) CommitPointer(plan.params[i], states[i]);
  }
  // When the member has a [retval], its value is the result and the native return is not
  // converted.
  if (plan.retval >= 0) {
    return RetvalToVariant(plan.params[static_cast<std::size_t>(plan.retval)], states[plan.retval], result);
  }
  if (!plan.returns_hresult && !plan.returns_void && result != nullptr) {
    return ReturnedToVariant(plan.result, returned, *result);
  }
  return S_OK;
}

HRESULT RetvalToVariant(const ParamPlan& p, ArgState& state, VARIANT* result) {
  if (p.leaf.kind == Kind::kInterface) {
    // Takes the reference out of the state so that the state's cleanup cannot release it again.
    IUnknown* object = std::exchange(state.owned, nullptr);
    if (result == nullptr) {
      if (object) object->Release();
      return S_OK;
    }
    VariantInit(result);
    bool want_dispatch = p.leaf.iid == IID_IDispatch || (p.leaf.known && p.leaf.dispatchable);
    // When it is not known whether the interface derives from IDispatch, the object is asked
    // directly; on success its original reference is dropped and only the IDispatch reference is
    // kept.
    if (!p.leaf.known && object != nullptr) {
      // Unknown interface: offer IDispatch when the object has it.
      IDispatch* dispatch = nullptr;
      if (SUCCEEDED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
        object->Release();
        result->vt = VT_DISPATCH;
        result->pdispVal = dispatch;
        return S_OK;
      }
    }
    return InterfaceToVariant(object, p.leaf, want_dispatch, *result);
  }
  if (p.leaf.kind == Kind::kVariant) {
    if (result != nullptr) {
      *result = state.temp;
      VariantInit(&state.temp);
    }
    return S_OK;
  }
  state.temp.vt = p.leaf.vt;  // the destructor frees it when no one takes it
  if (result != nullptr) {
    *result = state.temp;
    state.temp.vt = VT_EMPTY;
  }
  return S_OK;
}


}  // namespace zarvo::automation::typelib
