/*
 * Turns a member's type-library description into a CallPlan. Each parameter's type chain is
 * classified into a Leaf, given a libffi type, and sorted into the formal list, the [retval] slot
 * or a locale parameter. A cif is then prepared for the whole signature, and any shape dispatch
 * cannot pass throws DISP_E_BADVARTYPE. BuildPlanOnce builds each member's plan at most once under
 * its mutex and keeps a failure so it is not retried.
 */
#include "typelib/call_plan.h"

#include <memory>
#include <mutex>

#include "com/error.h"
#include "typelib/type_library.h"

namespace zarvo::automation::typelib {

void CallPlanDeleter::operator()(CallPlan* plan) const noexcept { delete plan; }

namespace {

// VARIANT and DECIMAL by value: what the platform ABI passes as a
// trivially copyable aggregate of that size.
ffi_type* VariantElements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
// Size and alignment 0 let ffi_prep_cif compute them: three 8-byte words make 24 bytes, two make
// 16.
ffi_type kFfiVariant = {0, 0, FFI_TYPE_STRUCT, VariantElements};
ffi_type* DecimalElements[] = {&ffi_type_uint64, &ffi_type_uint64, nullptr};
ffi_type kFfiDecimal = {0, 0, FFI_TYPE_STRUCT, DecimalElements};

ffi_type* FfiScalar(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return &ffi_type_sint8;
    case VT_UI1: return &ffi_type_uint8;
    case VT_I2:
    // VT_BOOL travels as a signed 16-bit value, VT_CY as a 64-bit integer and VT_DATE as a double;
    // a null result marks a type Classify refuses.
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
      // The element is the next chain entry, so SAFEARRAY(VARIANT) gives VT_ARRAY|VT_VARIANT and
      // SAFEARRAY(BSTR) gives VT_ARRAY|VT_BSTR.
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
        // An unresolved target is taken as an interface with its GUID, marked not known; a coclass
        // is passed as IUnknown.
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
      // Any other pointer only sets `pointer`; the caller then classifies the pointee at the next
      // chain entry.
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
        // An alias is classified from the start of its own chain, in the library that defines it.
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
  // types[0] is a pointer matching values[0]; parameter i's type is types[i + 1].
  plan->types.push_back(&ffi_type_pointer);
  for (std::size_t i = 0; i < f.params.size(); ++i) {
    const ParamData& p = f.params[i];
    ParamPlan pp;
    pp.in = (p.flags & PARAMFLAG_FIN) != 0;
    pp.out = (p.flags & PARAMFLAG_FOUT) != 0;
    pp.optional = (p.flags & PARAMFLAG_FOPT) != 0;
    pp.lcid = (p.flags & PARAMFLAG_FLCID) != 0;
    // A default comes from the dispatch view's parameter description when it has one.
    if (i < func.params.size() && func.params[i].paramdesc.pparamdescex != nullptr) {
      pp.default_value = &func.params[i].paramdesc.pparamdescex->varDefaultValue;
    } else if (p.default_value) {
      pp.optional = true;  // the dispatch view dropped this parameter; no default to offer
    }
    bool consumed = false;
    pp.leaf = Classify(owner, p.type, 0, consumed);
    if (pp.leaf.pointer) {
      pp.pointer = true;
      // For a by-reference parameter the pointee is classified instead: IFoo** becomes a pointer
      // to an interface leaf, while int** is refused.
      pp.leaf = Classify(owner, p.type, 1, consumed);
      if (pp.leaf.pointer) Unsupported();  // pointers to pointers to values
    }
    // A locale parameter must be a by-value scalar, since the marshaller passes the address of a
    // locale value.
    if (pp.lcid && (pp.pointer || pp.leaf.kind != Kind::kScalar)) Unsupported();
    if ((p.flags & PARAMFLAG_FRETVAL) != 0) {
      if (!pp.pointer) Unsupported();
      // The [retval] must be by reference and, like locale parameters, stays out of `formal`, so
      // callers cannot address it.
      plan->retval = static_cast<int>(i);
    } else if (!pp.lcid) {
      plan->formal.push_back(static_cast<std::uint16_t>(i));
    }
    plan->types.push_back(FfiFor(pp));
    plan->params.push_back(pp);
  }
  // An HRESULT result keeps this 32-bit signed return type.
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
    // Pointer, VARIANT and DECIMAL results are refused; other results take their leaf's libffi
    // type.
    if (plan->result.kind == Kind::kVariant || plan->result.vt == VT_DECIMAL) Unsupported();
  }
  if (ffi_prep_cif(&plan->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(plan->types.size()), return_type,
                   plan->types.data()) != FFI_OK) {
    Unsupported();
  }
  // The direct path needs few enough argument words, an HRESULT or void return, and, as checked
  // below, only integer or pointer argument types; a float, double or struct turns it off.
  plan->direct = plan->types.size() <= kDirectWords && (plan->returns_hresult || plan->returns_void);
  // True for a member whose single parameter is its [retval] and which returns an HRESULT.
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

}  // namespace

const CallPlan* BuildPlanOnce(FuncEntry& func, HRESULT& error) {
  std::lock_guard lock(func.plan_mutex);
  // Builds only when no plan exists and no earlier build failed, so a failure is remembered rather
  // than retried.
  if (!func.plan && func.plan_error == S_OK) {
    try {
      func.plan = BuildPlan(func);
      // The release store publishes the finished plan through plan_ready.
      func.plan_ready.store(func.plan.get(), std::memory_order_release);
    } catch (...) {
      func.plan_error = com::HResultFromException();
    }
  }
  error = func.plan_error;
  // Null when the build failed, with `error` holding why.
  return func.plan.get();
}

}  // namespace zarvo::automation::typelib
