/*
 * Turns each caller VARIANT into the value or address libffi passes for one member parameter, and
 * writes by-reference results back after the call. MarshalArguments walks the plan's parameters
 * and takes each one's rgvarg entry from the ArgumentMap. It substitutes defaults or the missing
 * marker and hands the result to PrepareArgument, which routes by pointer flag and leaf kind. Each
 * ArgState holds the converted copies and queried references one parameter needs; CommitPointer
 * later moves them into the caller's variables, and the state's destructor releases whatever
 * stays.
 */
#include "typelib/argument_marshalling.h"

#include <cstdint>
#include <utility>

namespace zarvo::automation::typelib {

namespace {

// A by-value integer of one width as another, when it fits: the common
// case of a client's literal (VT_I2, VT_I4) meeting a member's long or
// short, without the general conversion.
bool IntegerValue(const VARIANT& v, std::int64_t& value) {
  // Only by-value integers of up to 32 bits qualify; VT_I8, reals and strings go to the general
  // conversion.
  switch (v.vt) {
    case VT_I1: value = v.cVal; return true;
    case VT_UI1: value = v.bVal; return true;
    case VT_I2: value = v.iVal; return true;
    case VT_UI2: value = v.uiVal; return true;
    case VT_I4:
    case VT_INT: value = v.lVal; return true;
    case VT_UI4:
    case VT_UINT: value = v.ulVal; return true;
    default: return false;
  }
}

// Returns false when `vt` is not one of these integer types, so the caller tries other routes;
// returns true when it handled `vt`, with `hr` DISP_E_OVERFLOW when out of range, e.g. 300 into
// VT_UI1.
bool StoreInteger(std::int64_t value, VARTYPE vt, VARIANT& out, HRESULT& hr) {
  auto fits = [&](std::int64_t low, std::int64_t high) {
    if (value < low || value > high) {
      hr = DISP_E_OVERFLOW;
      return false;
    }
    return true;
  };
  switch (vt) {
    case VT_I1: if (!fits(INT8_MIN, INT8_MAX)) return true; out.cVal = static_cast<CHAR>(value); break;
    case VT_UI1: if (!fits(0, UINT8_MAX)) return true; out.bVal = static_cast<BYTE>(value); break;
    case VT_I2: if (!fits(INT16_MIN, INT16_MAX)) return true; out.iVal = static_cast<SHORT>(value); break;
    case VT_UI2: if (!fits(0, UINT16_MAX)) return true; out.uiVal = static_cast<USHORT>(value); break;
    case VT_I4:
    case VT_INT: if (!fits(INT32_MIN, INT32_MAX)) return true; out.lVal = static_cast<LONG>(value); break;
    case VT_UI4:
    case VT_UINT: if (!fits(0, UINT32_MAX)) return true; out.ulVal = static_cast<ULONG>(value); break;
    default: return false;
  }
  // The type is set only after the value fits, so an overflow leaves `out` untouched.
  out.vt = vt;
  hr = S_OK;
  return true;
}

// Converts `source` to scalar type `vt`; the argument then points at the
// converted value in `state.temp`. An exact match is borrowed, not copied.
HRESULT PrepareScalar(const VARIANT& source, VARTYPE vt, ArgState& state) {
  const VARIANT& v = Deref(source);
  // An exact type match points straight into the caller's variant; nothing is copied, so that
  // variant must outlive the call.
  if (v.vt == vt) {
    state.avalue = ValueAddress(const_cast<VARIANT&>(v), vt);
    return S_OK;
  }
  std::int64_t integer = 0;
  HRESULT stored = S_OK;
  if (IntegerValue(v, integer) && StoreInteger(integer, vt, state.temp, stored)) {
    if (FAILED(stored)) return stored;
    // Every integer member starts the union, so llVal's address serves each width.
    state.avalue = &state.temp.llVal;
    return S_OK;
  }
  if (v.vt == (VT_BYREF | vt) && v.byref != nullptr) {
    state.avalue = v.byref;
    return S_OK;
  }
  HRESULT hr = VariantChangeType(&state.temp, &v, 0, vt);
  // Any conversion failure other than overflow is reported as a type mismatch.
  if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
  state.avalue = ValueAddress(state.temp, vt);
  return S_OK;
}

// An interface argument of type `leaf` from `source`; null and Empty pass null.
HRESULT PrepareInterface(const VARIANT& source, const Leaf& leaf, ArgState& state) {
  const VARIANT& v = Deref(source);
  IUnknown* object = nullptr;
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: break;
    case VT_UNKNOWN: object = v.punkVal; break;
    case VT_DISPATCH: object = v.pdispVal; break;
    case VT_BYREF | VT_UNKNOWN: object = v.ppunkVal != nullptr ? *v.ppunkVal : nullptr; break;
    case VT_BYREF | VT_DISPATCH: object = v.ppdispVal != nullptr ? *v.ppdispVal : nullptr; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  // Set before the null check, so Empty, Null or a null reference passes the null already held in
  // state.pointer.
  state.avalue = &state.pointer;
  if (object == nullptr) return S_OK;
  // IUnknown takes any object as it is, and IDispatch takes one the caller gave as a dispatch;
  // every other case is queried.
  bool plain = leaf.iid == IID_IUnknown || (leaf.iid == IID_IDispatch && (v.vt & VT_TYPEMASK) == VT_DISPATCH);
  if (plain) {
    state.pointer = object;
    return S_OK;
  }
  void* wanted = nullptr;
  // The queried reference belongs to state.owned and is released by its destructor.
  if (FAILED(object->QueryInterface(leaf.iid, &wanted)) || wanted == nullptr) return DISP_E_TYPEMISMATCH;
  state.owned = static_cast<IUnknown*>(wanted);
  state.pointer = wanted;
  return S_OK;
}

// A pointer argument ([out], [in, out], or [in] by reference).
HRESULT PreparePointer(const VARIANT& source, const ParamPlan& p, ArgState& state) {
  state.avalue = &state.pointer;
  const Leaf& leaf = p.leaf;
  VARTYPE svt = source.vt;
  if ((svt & VT_BYREF) == 0) {
    // An omitted optional [out] VARIANT* gets a variable holding the
    // missing marker, as scripts that leave it out expect; any other out
    // parameter needs the caller's variable.
    if (p.out && leaf.kind == Kind::kVariant && IsMissing(source)) {
      // A shallow copy is enough because VT_ERROR holds no resource; the member gets this copy's
      // address.
      state.temp = source;
      state.pointer = &state.temp;
      return S_OK;
    }
    if (p.out) return DISP_E_TYPEMISMATCH;
    // [in] by reference: the address of a converted copy.
    if (leaf.kind == Kind::kVariant) {
      HRESULT hr = VariantCopy(&state.temp, &source);
      if (FAILED(hr)) return hr;
      state.pointer = &state.temp;
      return S_OK;
    }
    if (leaf.kind == Kind::kScalar) {
      HRESULT hr = VariantChangeType(&state.temp, &source, 0, leaf.vt);
      if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
      state.pointer = ValueAddress(state.temp, leaf.vt);
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  if (source.byref == nullptr) return E_INVALIDARG;
  switch (leaf.kind) {
    case Kind::kVariant:
      if (svt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
      state.pointer = source.pvarVal;
      return S_OK;
    case Kind::kScalar:
    case Kind::kSafeArray:
      if (svt == (VT_BYREF | leaf.vt)) {
        state.pointer = source.byref;
        return S_OK;
      }
      if (svt == (VT_BYREF | VT_VARIANT)) {
        // The caller's variant receives the result in the member's type.
        VARIANT* target = source.pvarVal;
        // An [in, out] call converts the caller's current value; a pure [out], or an Empty
        // variant, starts from a zeroed value of the member's type.
        if (p.in && target->vt != VT_EMPTY) {
          HRESULT hr = VariantChangeType(&state.temp, target, 0, leaf.vt);
          if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
        } else {
          state.temp.vt = leaf.vt;
          state.temp.llVal = 0;
          state.temp.pdecVal = nullptr;
        }
        // CommitPointer later clears the caller's variant and moves state.temp into it.
        state.variant_target = target;
        state.pointer = ValueAddress(state.temp, leaf.vt);
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    case Kind::kInterface: {
      IUnknown** caller = nullptr;
      bool wants_dispatch = false;
      if (svt == (VT_BYREF | VT_UNKNOWN) || svt == (VT_BYREF | VT_DISPATCH)) {
        caller = source.ppunkVal;
        wants_dispatch = svt == (VT_BYREF | VT_DISPATCH);
        // Exact only when VT_BYREF|VT_UNKNOWN meets IUnknown or VT_BYREF|VT_DISPATCH meets
        // IDispatch; then the caller's own slot is passed.
        bool exact = leaf.iid == IID_IUnknown ? !wants_dispatch : leaf.iid == IID_IDispatch && wants_dispatch;
        if (exact) {
          state.pointer = caller;
          return S_OK;
        }
      } else if (svt == (VT_BYREF | VT_VARIANT)) {
        VARIANT* target = source.pvarVal;
        // A variant holding a non-interface value is refused only for an [in] parameter; a pure
        // [out] overwrites it.
        if (target->vt != VT_EMPTY && target->vt != VT_NULL && target->vt != VT_UNKNOWN && target->vt != VT_DISPATCH) {
          if (p.in) return DISP_E_TYPEMISMATCH;
        }
        state.variant_target = target;
      } else {
        return DISP_E_TYPEMISMATCH;
      }
      // The member sees its own interface: the caller's reference is
      // queried for it, and what comes back is stored in the caller's type.
      IUnknown* current = nullptr;
      // The incoming reference is read only for [in]: from the caller's slot, or from a variant
      // that holds an interface.
      if (p.in) {
        if (caller != nullptr) {
          current = *caller;
        } else if (state.variant_target->vt == VT_UNKNOWN || state.variant_target->vt == VT_DISPATCH) {
          current = state.variant_target->punkVal;
        }
      }
      if (current != nullptr) {
        void* wanted = nullptr;
        if (FAILED(current->QueryInterface(leaf.iid, &wanted)) || wanted == nullptr) return DISP_E_TYPEMISMATCH;
        state.owned = static_cast<IUnknown*>(wanted);
      }
      state.interface_target = caller;
      state.target_wants_dispatch = wants_dispatch;
      // The member reads and writes state.owned; CommitPointer recognises this case by that
      // address.
      state.pointer = &state.owned;
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT PrepareSafeArray(const VARIANT& source, ArgState& state) {
  const VARIANT& v = Deref(source);
  if ((v.vt & VT_ARRAY) == 0) return DISP_E_TYPEMISMATCH;
  state.pointer = (v.vt & VT_BYREF) != 0 ? (v.pparray ? *v.pparray : nullptr) : v.parray;
  state.avalue = &state.pointer;
  return S_OK;
}

}  // namespace

HRESULT PrepareArgument(const VARIANT& arg, const ParamPlan& p, ArgState& state) {
  if (p.pointer) return PreparePointer(arg, p, state);
  switch (p.leaf.kind) {
    case Kind::kVariant:
      // libffi copies the VARIANT struct from the caller's variant, after one by-reference level
      // is looked through.
      state.avalue = const_cast<VARIANT*>(&Deref(arg));
      return S_OK;
    case Kind::kInterface: return PrepareInterface(arg, p.leaf, state);
    case Kind::kSafeArray: return PrepareSafeArray(arg, state);
    default: return PrepareScalar(arg, p.leaf.vt, state);
  }
}

HRESULT MarshalArguments(const CallPlan& plan, const ArgumentMap& map, const DISPPARAMS& params, ArgStates& states,
                         void** values, UINT* arg_error) {
  // Read only, never written: a VARIANT by value reaches the member as a
  // copy, and an omitted [out] VARIANT* gets a variable of its own.
  static const VARIANT missing = [] {
    VARIANT v{};
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
  }();
  static LCID user_lcid = LOCALE_USER_DEFAULT;
  auto fail_at = [&](HRESULT hr, UINT index) {
    if (arg_error != nullptr) *arg_error = index;
    return hr;
  };

  // Advances only for parameters in plan.formal, skipping the [retval] and locale parameters just
  // as BuildPlan left them out of that list.
  std::size_t next_formal = 0;
  for (std::size_t i = 0; i < plan.params.size(); ++i) {
    const ParamPlan& p = plan.params[i];
    ArgState& state = states[i];
    if (static_cast<int>(i) == plan.retval) {
      state.avalue = &state.pointer;
      state.pointer = RetvalTarget(p, state);
      values[i + 1] = state.avalue;
      continue;
    }
    if (p.lcid) {
      values[i + 1] = &user_lcid;
      continue;
    }
    int from = map.source(next_formal++);
    const VARIANT* arg = from >= 0 ? &params.rgvarg[from] : nullptr;
    UINT arg_index = from >= 0 ? static_cast<UINT>(from) : 0;
    // An argument absent from the map and one given as the missing marker are treated alike.
    if (arg == nullptr || IsMissing(Deref(*arg))) {
      if (!p.optional) {
        // With no named arguments, an absent one means too few were passed (DISP_E_BADPARAMCOUNT,
        // no index); otherwise the argument is reported by its index, 0 when it has none.
        return arg == nullptr && map.positional() ? DISP_E_BADPARAMCOUNT : fail_at(DISP_E_PARAMNOTOPTIONAL, arg_index);
      }
      arg = p.default_value != nullptr ? p.default_value : &missing;
      // Only a VARIANT parameter can take the missing marker itself; other optional types need a
      // default.
      if (p.leaf.kind != Kind::kVariant && p.default_value == nullptr) return DISP_E_PARAMNOTOPTIONAL;
    }
    HRESULT hr = PrepareArgument(*arg, p, state);
    if (FAILED(hr)) return fail_at(hr, arg_index);
    values[i + 1] = state.avalue;
  }
  return S_OK;
}

HRESULT InterfaceToVariant(IUnknown* object, const Leaf& leaf, bool want_dispatch, VARIANT& out) {
  if (object == nullptr) {
    out.vt = want_dispatch ? VT_DISPATCH : VT_UNKNOWN;
    out.punkVal = nullptr;
    return S_OK;
  }
  // The same pointer is reused without a query when no IDispatch is wanted or the interface is
  // known to derive from IDispatch.
  if (!want_dispatch || (leaf.known && leaf.dispatchable)) {
    // An interface derived from IDispatch starts with IDispatch's slots.
    out.vt = want_dispatch ? VT_DISPATCH : VT_UNKNOWN;
    out.punkVal = object;
    return S_OK;
  }
  IDispatch* dispatch = nullptr;
  // The incoming reference is released whether or not the query succeeds, so `object` is consumed
  // either way.
  HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  object->Release();
  if (FAILED(hr)) return hr;
  out.vt = VT_DISPATCH;
  out.pdispVal = dispatch;
  return S_OK;
}

void CommitPointer(const ParamPlan& p, ArgState& state) {
  // The member wrote into state.owned; exchange takes that reference so the destructor no longer
  // releases it.
  if (p.leaf.kind == Kind::kInterface && state.pointer == &state.owned) {
    IUnknown* result = std::exchange(state.owned, nullptr);
    if (state.interface_target != nullptr) {
      VARIANT converted;
      VariantInit(&converted);
      // On failure the reference is already released and the caller's variable keeps its old
      // value.
      if (FAILED(InterfaceToVariant(result, p.leaf, state.target_wants_dispatch, converted))) return;
      // The caller's previous reference is released first; punkVal serves both interface types, as
      // they share the union slot.
      if (*state.interface_target != nullptr) (*state.interface_target)->Release();
      *state.interface_target = converted.punkVal;
    } else if (state.variant_target != nullptr) {
      bool want_dispatch = state.variant_target->vt == VT_DISPATCH || (p.leaf.known && p.leaf.dispatchable);
      VARIANT converted;
      VariantInit(&converted);
      if (FAILED(InterfaceToVariant(result, p.leaf, want_dispatch, converted))) return;
      VariantClear(state.variant_target);
      *state.variant_target = converted;
    } else if (result != nullptr) {
      result->Release();
    }
    return;
  }
  if (state.variant_target != nullptr) {
    VariantClear(state.variant_target);
    *state.variant_target = state.temp;
    // temp is reinitialised so the destructor does not clear what the caller now owns.
    VariantInit(&state.temp);
  }
}

}  // namespace zarvo::automation::typelib
