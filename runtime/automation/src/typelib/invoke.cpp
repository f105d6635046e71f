// Type-description dispatch: ITypeInfo::Invoke through the function table,
// with DISPPARAMS converted to the member's parameter types. The call itself
// goes through libffi, since the argument types are known only at run time;
// each member's call plan (ffi_cif and parameter kinds) is built once.
#include <ffi.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "automation/error_info.h"
#include "automation/errors.h"
#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/error.h"
#include "typelib/type_library.h"

namespace zarvo::automation::typelib {

namespace {

// VARIANT and DECIMAL by value: what the platform ABI passes as a
// trivially copyable aggregate of that size.
ffi_type* VariantElements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
ffi_type kFfiVariant = {0, 0, FFI_TYPE_STRUCT, VariantElements};
ffi_type* DecimalElements[] = {&ffi_type_uint64, &ffi_type_uint64, nullptr};
ffi_type kFfiDecimal = {0, 0, FFI_TYPE_STRUCT, DecimalElements};

enum class Kind : std::uint8_t {
  kScalar,     // a value type (enumerations travel as VT_I4)
  kVariant,    // VARIANT by value
  kInterface,  // an interface pointer
  kSafeArray,  // SAFEARRAY*
};

// What one level of a parameter's type is.
struct Leaf {
  Kind kind = Kind::kScalar;
  VARTYPE vt = VT_EMPTY;     // scalar: its type; safe array: VT_ARRAY | element
  GUID iid{};                // interface
  bool dispatchable = false; // interface: derives from IDispatch
  bool known = true;         // interface: whether `dispatchable` is known
  bool pointer = false;      // a pointer to something that is not an interface
};

struct ParamPlan {
  Leaf leaf;
  bool pointer = false;  // passed as a pointer to a Leaf
  bool in = true;
  bool out = false;
  bool optional = false;
  bool lcid = false;
  const VARIANT* default_value = nullptr;
};

}  // namespace

struct CallPlan {
  ffi_cif cif{};
  std::vector<ffi_type*> types;     // `this`, then every parameter
  std::vector<ParamPlan> params;    // every parameter
  std::vector<std::uint16_t> formal;  // parameters the caller supplies, in order
  int retval = -1;
  Leaf result;                      // of a non-HRESULT return
  bool returns_hresult = true;
  bool returns_void = false;
  unsigned slot = 0;
  // Every argument travels in an integer register and the result is an
  // HRESULT or nothing: the call can skip libffi (see CallDirect).
  bool direct = false;
  // The member's only parameter is its [retval]: a property get, the most
  // frequent late-bound call, takes the short road.
  bool retval_only = false;
};

void CallPlanDeleter::operator()(CallPlan* plan) const noexcept { delete plan; }

namespace {

// Integer-register arguments of a direct call: `this` and five more.
constexpr std::size_t kDirectWords = 6;

ffi_type* FfiScalar(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return &ffi_type_sint8;
    case VT_UI1: return &ffi_type_uint8;
    case VT_I2:
    case VT_BOOL: return &ffi_type_sint16;
    case VT_UI2: return &ffi_type_uint16;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
    case VT_HRESULT: return &ffi_type_sint32;
    case VT_UI4:
    case VT_UINT: return &ffi_type_uint32;
    case VT_I8:
    case VT_CY: return &ffi_type_sint64;
    case VT_UI8: return &ffi_type_uint64;
    case VT_R4: return &ffi_type_float;
    case VT_R8:
    case VT_DATE: return &ffi_type_double;
    case VT_DECIMAL: return &kFfiDecimal;
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR: return &ffi_type_pointer;
    default: return nullptr;
  }
}

[[noreturn]] void Unsupported() { throw com::HResultError(DISP_E_BADVARTYPE, "a parameter type dispatch cannot pass"); }

// The type at chain[at] of a member of `owner`'s library.
Leaf Classify(TypeLibrary& owner, const TypeSpec& type_spec, std::size_t at, bool& consumed_pointer, int depth = 0) {
  if (depth > 16) Unsupported();
  consumed_pointer = false;
  VARTYPE vt = type_spec.chain[at];
  Leaf leaf;
  switch (vt) {
    case VT_VARIANT: leaf.kind = Kind::kVariant; return leaf;
    case VT_UNKNOWN:
      leaf.kind = Kind::kInterface;
      leaf.iid = IID_IUnknown;
      return leaf;
    case VT_DISPATCH:
      leaf.kind = Kind::kInterface;
      leaf.iid = IID_IDispatch;
      leaf.dispatchable = true;
      return leaf;
    case VT_SAFEARRAY: {
      bool ignored = false;
      Leaf element = Classify(owner, type_spec, at + 1, ignored, depth + 1);
      if (element.pointer) Unsupported();
      leaf.kind = Kind::kSafeArray;
      VARTYPE element_vt = element.vt;
      if (element.kind == Kind::kVariant) element_vt = VT_VARIANT;
      if (element.kind == Kind::kInterface) element_vt = element.dispatchable ? VT_DISPATCH : VT_UNKNOWN;
      leaf.vt = static_cast<VARTYPE>(VT_ARRAY | element_vt);
      return leaf;
    }
    case VT_PTR: {
      // An interface pointer is one level: IFoo* is the interface itself.
      if (type_spec.chain[at + 1] == VT_USERDEFINED) {
        ResolvedType target = owner.Resolve(type_spec.ref);
        if (target.data == nullptr || target.data->kind == TKIND_INTERFACE || target.data->kind == TKIND_DISPATCH ||
            target.data->kind == TKIND_COCLASS) {
          leaf.kind = Kind::kInterface;
          leaf.iid = target.guid;
          if (target.data == nullptr) {
            leaf.known = false;
          } else {
            leaf.dispatchable = (target.data->flags & TYPEFLAG_FDISPATCHABLE) != 0 || target.data->kind == TKIND_DISPATCH;
            if (target.data->kind == TKIND_COCLASS) leaf.iid = IID_IUnknown;
          }
          consumed_pointer = true;
          return leaf;
        }
      }
      leaf.pointer = true;
      return leaf;
    }
    case VT_USERDEFINED: {
      ResolvedType target = owner.Resolve(type_spec.ref);
      if (target.data == nullptr) Unsupported();
      if (target.data->kind == TKIND_ENUM) {
        leaf.vt = VT_I4;
        return leaf;
      }
      if (target.data->kind == TKIND_ALIAS) {
        return Classify(*target.library, target.data->alias, 0, consumed_pointer, depth + 1);
      }
      Unsupported();
    }
    default:
      if (FfiScalar(vt) == nullptr) Unsupported();
      leaf.vt = vt;
      return leaf;
  }
}

ffi_type* FfiFor(const ParamPlan& p) {
  if (p.pointer) return &ffi_type_pointer;
  switch (p.leaf.kind) {
    case Kind::kVariant: return &kFfiVariant;
    case Kind::kInterface:
    case Kind::kSafeArray: return &ffi_type_pointer;
    default: return FfiScalar(p.leaf.vt);
  }
}

std::unique_ptr<CallPlan, CallPlanDeleter> BuildPlan(const FuncEntry& func) {
  std::unique_ptr<CallPlan, CallPlanDeleter> plan(new CallPlan);
  const FuncData& f = *func.data;
  auto& owner = const_cast<TypeLibrary&>(*func.owner);
  plan->slot = f.vtable_slot;
  plan->types.push_back(&ffi_type_pointer);
  for (std::size_t i = 0; i < f.params.size(); ++i) {
    const ParamData& p = f.params[i];
    ParamPlan pp;
    pp.in = (p.flags & PARAMFLAG_FIN) != 0;
    pp.out = (p.flags & PARAMFLAG_FOUT) != 0;
    pp.optional = (p.flags & PARAMFLAG_FOPT) != 0;
    pp.lcid = (p.flags & PARAMFLAG_FLCID) != 0;
    if (i < func.params.size() && func.params[i].paramdesc.pparamdescex != nullptr) {
      pp.default_value = &func.params[i].paramdesc.pparamdescex->varDefaultValue;
    } else if (p.default_value) {
      pp.optional = true;  // the dispatch view dropped this parameter; no default to offer
    }
    bool consumed = false;
    pp.leaf = Classify(owner, p.type, 0, consumed);
    if (pp.leaf.pointer) {
      pp.pointer = true;
      pp.leaf = Classify(owner, p.type, 1, consumed);
      if (pp.leaf.pointer) Unsupported();  // pointers to pointers to values
    }
    if (pp.lcid && (pp.pointer || pp.leaf.kind != Kind::kScalar)) Unsupported();
    if ((p.flags & PARAMFLAG_FRETVAL) != 0) {
      if (!pp.pointer) Unsupported();
      plan->retval = static_cast<int>(i);
    } else if (!pp.lcid) {
      plan->formal.push_back(static_cast<std::uint16_t>(i));
    }
    plan->types.push_back(FfiFor(pp));
    plan->params.push_back(pp);
  }
  ffi_type* return_type = &ffi_type_sint32;
  VARTYPE rvt = f.result.leaf();
  if (f.result.chain.size() == 1 && rvt == VT_VOID) {
    plan->returns_hresult = false;
    plan->returns_void = true;
    return_type = &ffi_type_void;
  } else if (!(f.result.chain.size() == 1 && rvt == VT_HRESULT)) {
    plan->returns_hresult = false;
    bool consumed = false;
    plan->result = Classify(owner, f.result, 0, consumed);
    if (plan->result.pointer) Unsupported();
    ParamPlan as_param;
    as_param.leaf = plan->result;
    return_type = FfiFor(as_param);
    if (plan->result.kind == Kind::kVariant || plan->result.vt == VT_DECIMAL) Unsupported();
  }
  if (ffi_prep_cif(&plan->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(plan->types.size()), return_type,
                   plan->types.data()) != FFI_OK) {
    Unsupported();
  }
  plan->direct = plan->types.size() <= kDirectWords && (plan->returns_hresult || plan->returns_void);
  plan->retval_only = plan->params.size() == 1 && plan->retval == 0 && plan->returns_hresult;
  for (ffi_type* t : plan->types) {
    switch (t->type) {
      case FFI_TYPE_SINT8:
      case FFI_TYPE_UINT8:
      case FFI_TYPE_SINT16:
      case FFI_TYPE_UINT16:
      case FFI_TYPE_SINT32:
      case FFI_TYPE_UINT32:
      case FFI_TYPE_SINT64:
      case FFI_TYPE_UINT64:
      case FFI_TYPE_POINTER: break;
      default: plan->direct = false;
    }
  }
  return plan;
}

// An integer-class argument widened to a register word the way the
// caller's side of the ABI does it (sign or zero extension).
std::uint64_t Word(const ffi_type* type, const void* value) {
  switch (type->type) {
    case FFI_TYPE_SINT8: return static_cast<std::uint64_t>(static_cast<std::int64_t>(*static_cast<const std::int8_t*>(value)));
    case FFI_TYPE_UINT8: return *static_cast<const std::uint8_t*>(value);
    case FFI_TYPE_SINT16: return static_cast<std::uint64_t>(static_cast<std::int64_t>(*static_cast<const std::int16_t*>(value)));
    case FFI_TYPE_UINT16: return *static_cast<const std::uint16_t*>(value);
    case FFI_TYPE_SINT32: return static_cast<std::uint64_t>(static_cast<std::int64_t>(*static_cast<const std::int32_t*>(value)));
    case FFI_TYPE_UINT32: return *static_cast<const std::uint32_t*>(value);
    case FFI_TYPE_POINTER: return reinterpret_cast<std::uintptr_t>(*static_cast<void* const*>(value));
    default: return *static_cast<const std::uint64_t*>(value);
  }
}

// The call without libffi for members whose arguments all travel in integer
// registers (x86-64 System V and AArch64 pass the first six or eight such
// arguments in registers, in order, whatever their declared widths once
// widened). Most automation members qualify: interface pointers, BSTRs,
// longs, VARIANT_BOOLs and out-pointers.
std::int32_t CallDirect(const CallPlan& plan, void (*function)(), void** values) {
  std::uint64_t w[kDirectWords] = {};
  for (std::size_t i = 0; i < plan.types.size(); ++i) w[i] = Word(plan.types[i], values[i]);
  using W = std::uint64_t;
  switch (plan.types.size()) {
    case 1: return reinterpret_cast<std::int32_t (*)(W)>(function)(w[0]);
    case 2: return reinterpret_cast<std::int32_t (*)(W, W)>(function)(w[0], w[1]);
    case 3: return reinterpret_cast<std::int32_t (*)(W, W, W)>(function)(w[0], w[1], w[2]);
    case 4: return reinterpret_cast<std::int32_t (*)(W, W, W, W)>(function)(w[0], w[1], w[2], w[3]);
    case 5: return reinterpret_cast<std::int32_t (*)(W, W, W, W, W)>(function)(w[0], w[1], w[2], w[3], w[4]);
    default: return reinterpret_cast<std::int32_t (*)(W, W, W, W, W, W)>(function)(w[0], w[1], w[2], w[3], w[4], w[5]);
  }
}

// Per-argument state of one call; every owned value is released by the
// destructor, whatever path the call takes.
struct ArgState {
  VARIANT temp;               // an owned, converted value (cleared afterwards)
  void* pointer = nullptr;    // the pointer passed for pointer and interface arguments
  void* avalue = nullptr;     // what libffi reads the argument from
  IUnknown* owned = nullptr;  // an interface reference taken for the call
  VARIANT* variant_target = nullptr;  // a caller's VT_BYREF|VT_VARIANT to update after success
  IUnknown** interface_target = nullptr;  // a caller's VT_BYREF|VT_UNKNOWN/VT_DISPATCH to update
  bool target_wants_dispatch = false;

  ArgState() { temp.vt = VT_EMPTY; }
  ~ArgState() {
    if (temp.vt != VT_EMPTY) VariantClear(&temp);
    if (owned != nullptr) owned->Release();
  }
  ArgState(const ArgState&) = delete;
  ArgState& operator=(const ArgState&) = delete;
};

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The value a by-value argument carries: one level of VT_BYREF|VT_VARIANT
// is looked through.
const VARIANT& Deref(const VARIANT& v) {
  return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal != nullptr ? *v.pvarVal : v;
}

// Converts `source` to scalar type `vt` into `state.temp`; the argument
// then points at it. An exact match is borrowed, not copied.
// Where a scalar of type `vt` sits in a VARIANT (DECIMAL fills the whole of it).
void* ValueAddress(VARIANT& v, VARTYPE vt) {
  return vt == VT_DECIMAL ? static_cast<void*>(&v.decVal) : static_cast<void*>(&v.llVal);
}

// A by-value integer of one width as another, when it fits: the common
// case of a client's literal (VT_I2, VT_I4) meeting a member's long or
// short, without the general conversion.
bool IntegerValue(const VARIANT& v, std::int64_t& value) {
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
  out.vt = vt;
  hr = S_OK;
  return true;
}

HRESULT PrepareScalar(const VARIANT& source, VARTYPE vt, ArgState& state) {
  const VARIANT& v = Deref(source);
  if (v.vt == vt) {
    state.avalue = ValueAddress(const_cast<VARIANT&>(v), vt);
    return S_OK;
  }
  std::int64_t integer = 0;
  HRESULT stored = S_OK;
  if (IntegerValue(v, integer) && StoreInteger(integer, vt, state.temp, stored)) {
    if (FAILED(stored)) return stored;
    state.avalue = &state.temp.llVal;
    return S_OK;
  }
  if (v.vt == (VT_BYREF | vt) && v.byref != nullptr) {
    state.avalue = v.byref;
    return S_OK;
  }
  HRESULT hr = VariantChangeType(&state.temp, &v, 0, vt);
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
  state.avalue = &state.pointer;
  if (object == nullptr) return S_OK;
  bool plain = leaf.iid == IID_IUnknown || (leaf.iid == IID_IDispatch && (v.vt & VT_TYPEMASK) == VT_DISPATCH);
  if (plain) {
    state.pointer = object;
    return S_OK;
  }
  void* wanted = nullptr;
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
        if (p.in && target->vt != VT_EMPTY) {
          HRESULT hr = VariantChangeType(&state.temp, target, 0, leaf.vt);
          if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
        } else {
          state.temp.vt = leaf.vt;
          state.temp.llVal = 0;
          state.temp.pdecVal = nullptr;
        }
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
        bool exact = leaf.iid == IID_IUnknown ? !wants_dispatch : leaf.iid == IID_IDispatch && wants_dispatch;
        if (exact) {
          state.pointer = caller;
          return S_OK;
        }
      } else if (svt == (VT_BYREF | VT_VARIANT)) {
        VARIANT* target = source.pvarVal;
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
      state.pointer = &state.owned;
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// An interface pointer of type `leaf` as a VARIANT of the caller's choice;
// takes over `object`'s reference.
HRESULT InterfaceToVariant(IUnknown* object, const Leaf& leaf, bool want_dispatch, VARIANT& out) {
  if (object == nullptr) {
    out.vt = want_dispatch ? VT_DISPATCH : VT_UNKNOWN;
    out.punkVal = nullptr;
    return S_OK;
  }
  if (!want_dispatch || (leaf.known && leaf.dispatchable)) {
    // An interface derived from IDispatch starts with IDispatch's slots.
    out.vt = want_dispatch ? VT_DISPATCH : VT_UNKNOWN;
    out.punkVal = object;
    return S_OK;
  }
  IDispatch* dispatch = nullptr;
  HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  object->Release();
  if (FAILED(hr)) return hr;
  out.vt = VT_DISPATCH;
  out.pdispVal = dispatch;
  return S_OK;
}

// Writes back a converted by-reference argument after a successful call.
void CommitPointer(const ParamPlan& p, ArgState& state) {
  if (p.leaf.kind == Kind::kInterface && state.pointer == &state.owned) {
    IUnknown* result = std::exchange(state.owned, nullptr);
    if (state.interface_target != nullptr) {
      VARIANT converted;
      VariantInit(&converted);
      if (FAILED(InterfaceToVariant(result, p.leaf, state.target_wants_dispatch, converted))) return;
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
    VariantInit(&state.temp);
  }
}

// The member's [retval] as the Invoke result; takes over what it points to.
HRESULT RetvalToVariant(const ParamPlan& p, ArgState& state, VARIANT* result) {
  if (p.leaf.kind == Kind::kInterface) {
    IUnknown* object = std::exchange(state.owned, nullptr);
    if (result == nullptr) {
      if (object) object->Release();
      return S_OK;
    }
    VariantInit(result);
    bool want_dispatch = p.leaf.iid == IID_IDispatch || (p.leaf.known && p.leaf.dispatchable);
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

constexpr std::size_t kInlineArgs = 12;

}  // namespace

HRESULT InvokeMember(FuncEntry& func, void* instance, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* exception, UINT* arg_error) {
  const CallPlan* ready = func.plan_ready.load(std::memory_order_acquire);
  if (ready == nullptr) {
    std::lock_guard lock(func.plan_mutex);
    if (!func.plan && func.plan_error == S_OK) {
      try {
        func.plan = BuildPlan(func);
        func.plan_ready.store(func.plan.get(), std::memory_order_release);
      } catch (...) {
        func.plan_error = com::HResultFromException();
      }
    }
    if (!func.plan) return func.plan_error;
    ready = func.plan.get();
  }
  const CallPlan& plan = *ready;
  void** vtable = *static_cast<void***>(instance);

  if (plan.retval_only && params->cArgs == 0) {
    ArgState state;
    const ParamPlan& p = plan.params[0];
    void* target = p.leaf.kind == Kind::kInterface ? static_cast<void*>(&state.owned)
                   : p.leaf.kind == Kind::kVariant ? static_cast<void*>(&state.temp)
                                                   : ValueAddress(state.temp, p.leaf.vt);
    using Getter = std::int32_t (*)(void*, void*);
    HRESULT hr = reinterpret_cast<Getter>(vtable[plan.slot])(instance, target);
    if (FAILED(hr)) {
      FillExceptionInfo(hr, exception);
      return DISP_E_EXCEPTION;
    }
    return RetvalToVariant(p, state, result);
  }
  const std::size_t count = plan.params.size();
  const std::size_t formal = plan.formal.size();
  const UINT args = params->cArgs;
  const UINT named = params->cNamedArgs;
  const bool is_put = func.desc.invkind == INVOKE_PROPERTYPUT || func.desc.invkind == INVOKE_PROPERTYPUTREF;
  auto fail_at = [&](HRESULT hr, UINT index) {
    if (arg_error != nullptr) *arg_error = index;
    return hr;
  };

  // Which rgvarg entry feeds each parameter the caller supplies (-1: none).
  std::array<int, kInlineArgs> inline_source;
  std::vector<int> heap_source;
  int* source = inline_source.data();
  if (formal > kInlineArgs) {
    heap_source.resize(formal);
    source = heap_source.data();
  }
  std::fill(source, source + formal, -1);
  std::size_t put_slots = 0;
  if (is_put) {
    if (formal == 0) return DISP_E_BADPARAMCOUNT;
    int put_index = -1;
    for (UINT k = 0; k < named; ++k) {
      if (params->rgdispidNamedArgs[k] == DISPID_PROPERTYPUT) put_index = static_cast<int>(k);
    }
    if (put_index < 0) return DISP_E_PARAMNOTFOUND;
    source[formal - 1] = put_index;
    put_slots = 1;
  }
  for (UINT k = 0; k < named; ++k) {
    DISPID id = params->rgdispidNamedArgs[k];
    if (is_put && id == DISPID_PROPERTYPUT) continue;
    if (id < 0 || static_cast<std::size_t>(id) >= formal - put_slots || source[id] != -1) {
      return fail_at(DISP_E_PARAMNOTFOUND, k);
    }
    source[id] = static_cast<int>(k);
  }
  const UINT positional = args - named;
  if (positional > formal - put_slots) return DISP_E_BADPARAMCOUNT;
  for (UINT j = 0; j < positional; ++j) {
    if (source[j] != -1) return fail_at(DISP_E_PARAMNOTFOUND, static_cast<UINT>(source[j]));
    source[j] = static_cast<int>(args - 1 - j);
  }

  // Only as many argument states as the member has parameters: most calls
  // have none or few, and each state costs a construction and a clean-up.
  alignas(ArgState) unsigned char inline_states[kInlineArgs * sizeof(ArgState)];
  std::unique_ptr<unsigned char[]> heap_states;
  void* storage = inline_states;
  if (count > kInlineArgs) {
    heap_states.reset(new unsigned char[count * sizeof(ArgState) + alignof(ArgState)]);
    std::size_t space = count * sizeof(ArgState) + alignof(ArgState);
    storage = heap_states.get();
    std::align(alignof(ArgState), count * sizeof(ArgState), storage, space);
  }
  auto* states = static_cast<ArgState*>(storage);
  struct StatesGuard {
    ArgState* states;
    std::size_t made = 0;
    ~StatesGuard() {
      for (std::size_t i = made; i > 0; --i) states[i - 1].~ArgState();
    }
  } guard{states};
  for (; guard.made < count; ++guard.made) new (&states[guard.made]) ArgState;
  std::array<void*, kInlineArgs + 1> inline_values;
  std::vector<void*> heap_values;
  void** values = inline_values.data();
  if (count + 1 > inline_values.size()) {
    heap_values.resize(count + 1);
    values = heap_values.data();
  }
  values[0] = &instance;

  VARIANT missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  static LCID user_lcid = LOCALE_USER_DEFAULT;

  std::size_t next_formal = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ParamPlan& p = plan.params[i];
    ArgState& state = states[i];
    if (static_cast<int>(i) == plan.retval) {
      state.avalue = &state.pointer;
      state.pointer = p.leaf.kind == Kind::kInterface ? static_cast<void*>(&state.owned)
                      : p.leaf.kind == Kind::kVariant ? static_cast<void*>(&state.temp)
                                                      : ValueAddress(state.temp, p.leaf.vt);
      values[i + 1] = state.avalue;
      continue;
    }
    if (p.lcid) {
      values[i + 1] = &user_lcid;
      continue;
    }
    std::size_t j = next_formal++;
    int from = source[j];
    const VARIANT* arg = from >= 0 ? &params->rgvarg[from] : nullptr;
    UINT arg_index = from >= 0 ? static_cast<UINT>(from) : 0;
    if (arg == nullptr || IsMissing(Deref(*arg))) {
      if (!p.optional) {
        bool positional_call = named == put_slots;
        return arg == nullptr && positional_call ? DISP_E_BADPARAMCOUNT : fail_at(DISP_E_PARAMNOTOPTIONAL, arg_index);
      }
      arg = p.default_value != nullptr ? p.default_value : &missing;
      if (p.leaf.kind != Kind::kVariant && p.default_value == nullptr) return DISP_E_PARAMNOTOPTIONAL;
    }
    HRESULT hr;
    if (p.pointer) {
      hr = PreparePointer(*arg, p, state);
    } else {
      switch (p.leaf.kind) {
        case Kind::kVariant:
          state.avalue = const_cast<VARIANT*>(&Deref(*arg));
          hr = S_OK;
          break;
        case Kind::kInterface: hr = PrepareInterface(*arg, p.leaf, state); break;
        case Kind::kSafeArray: {
          const VARIANT& v = Deref(*arg);
          hr = S_OK;
          if ((v.vt & VT_ARRAY) == 0) {
            hr = DISP_E_TYPEMISMATCH;
          } else {
            state.pointer = (v.vt & VT_BYREF) != 0 ? (v.pparray ? *v.pparray : nullptr) : v.parray;
            state.avalue = &state.pointer;
          }
          break;
        }
        default: hr = PrepareScalar(*arg, p.leaf.vt, state); break;
      }
    }
    if (FAILED(hr)) return fail_at(hr, arg_index);
    values[i + 1] = state.avalue;
  }

  auto function = reinterpret_cast<void (*)()>(vtable[plan.slot]);
  union {
    ffi_arg integer;
    double real;
    float single;
    void* pointer;
  } returned{};
  if (plan.direct) {
    returned.integer = static_cast<ffi_arg>(static_cast<std::uint32_t>(CallDirect(plan, function, values)));
  } else {
    ffi_call(const_cast<ffi_cif*>(&plan.cif), function, &returned, values);
  }

  if (plan.returns_hresult) {
    HRESULT hr = static_cast<HRESULT>(static_cast<std::int32_t>(returned.integer));
    if (FAILED(hr)) {
      FillExceptionInfo(hr, exception);
      return DISP_E_EXCEPTION;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (plan.params[i].pointer && static_cast<int>(i) != plan.retval) CommitPointer(plan.params[i], states[i]);
  }
  if (plan.retval >= 0) {
    return RetvalToVariant(plan.params[static_cast<std::size_t>(plan.retval)], states[plan.retval], result);
  }
  if (!plan.returns_hresult && !plan.returns_void && result != nullptr) {
    VariantInit(result);
    const Leaf& r = plan.result;
    if (r.kind == Kind::kInterface) {
      // Returned interface pointers carry a reference, as out-parameters do.
      return InterfaceToVariant(static_cast<IUnknown*>(returned.pointer), r, r.known && r.dispatchable, *result);
    }
    VARTYPE vt = r.vt;
    result->vt = vt;
    switch (vt) {
      case VT_R4: result->fltVal = returned.single; break;
      case VT_R8:
      case VT_DATE: result->dblVal = returned.real; break;
      case VT_I1:
      case VT_UI1: result->bVal = static_cast<BYTE>(returned.integer); break;
      case VT_I2:
      case VT_UI2:
      case VT_BOOL: result->iVal = static_cast<SHORT>(returned.integer); break;
      case VT_I4:
      case VT_UI4:
      case VT_INT:
      case VT_UINT:
      case VT_ERROR:
      case VT_HRESULT: result->lVal = static_cast<LONG>(returned.integer); break;
      default:
        if ((vt & VT_ARRAY) != 0 || vt == VT_BSTR) {
          result->byref = returned.pointer;
        } else {
          result->llVal = static_cast<LONGLONG>(returned.integer);
        }
        break;
    }
  }
  return S_OK;
}

}  // namespace zarvo::automation::typelib
