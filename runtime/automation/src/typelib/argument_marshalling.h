// Marshalling: a caller's VARIANT argument turned into what a member's
// parameter takes (a converted value, a borrowed or queried interface, the
// address of the caller's variable), and by-reference results written back
// to the caller's variables after a successful call.
#pragma once

#include <memory>
#include <new>

#include "automation/oleauto.h"
#include "typelib/argument_map.h"
#include "typelib/call_plan.h"

namespace zarvo::automation::typelib {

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

// True for the marker of an omitted optional argument.
inline bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The value a by-value argument carries: one level of VT_BYREF|VT_VARIANT
// is looked through.
inline const VARIANT& Deref(const VARIANT& v) {
  return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal != nullptr ? *v.pvarVal : v;
}

// Where a scalar of type `vt` sits in a VARIANT (DECIMAL fills the whole of it).
inline void* ValueAddress(VARIANT& v, VARTYPE vt) {
  return vt == VT_DECIMAL ? static_cast<void*>(&v.decVal) : static_cast<void*>(&v.llVal);
}

// Where the member writes its [retval] `p`: into `state`, from which
// RetvalToVariant takes it.
inline void* RetvalTarget(const ParamPlan& p, ArgState& state) {
  return p.leaf.kind == Kind::kInterface ? static_cast<void*>(&state.owned)
         : p.leaf.kind == Kind::kVariant ? static_cast<void*>(&state.temp)
                                         : ValueAddress(state.temp, p.leaf.vt);
}

// The argument states of one call, one per parameter of the member; only as
// many as it has, since each costs a construction and a clean-up.
class ArgStates {
 public:
  explicit ArgStates(std::size_t count) {
    if (count > kInlineArgs) {
      heap_.reset(new ArgState[count]);
      states_ = heap_.get();
    } else {
      states_ = reinterpret_cast<ArgState*>(inline_);
      for (; inline_count_ < count; ++inline_count_) new (&states_[inline_count_]) ArgState;
    }
  }
  ~ArgStates() {
    for (std::size_t i = inline_count_; i > 0; --i) states_[i - 1].~ArgState();
  }
  ArgStates(const ArgStates&) = delete;
  ArgStates& operator=(const ArgStates&) = delete;

  ArgState& operator[](std::size_t i) { return states_[i]; }

 private:
  alignas(ArgState) unsigned char inline_[kInlineArgs * sizeof(ArgState)];
  std::unique_ptr<ArgState[]> heap_;
  ArgState* states_ = nullptr;
  std::size_t inline_count_ = 0;
};

// Fills `values` (what libffi reads each argument from: values[0] is left to
// the caller, values[i + 1] is parameter i's) from the caller's arguments as
// `map` assigns them, with defaults and the missing marker for omitted
// optional ones, the user's locale for a locale parameter and a target in
// `states` for the [retval]. Answers S_OK, or the failure with
// `*arg_error` (when not null) naming the caller's argument at fault.
ZARVO_INTERNAL HRESULT MarshalArguments(const CallPlan& plan, const ArgumentMap& map, const DISPPARAMS& params,
                                        ArgStates& states, void** values, UINT* arg_error);

// Prepares the argument for parameter `p` (neither its [retval] nor its
// locale) from `arg`, which may be the parameter's default or the missing
// marker: sets `state.avalue` to what libffi reads. Answers S_OK, or the
// failure for the caller's argument (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW,
// E_INVALIDARG for a null by-reference pointer, a conversion's failure).
// `arg` must outlive the call.
ZARVO_INTERNAL HRESULT PrepareArgument(const VARIANT& arg, const ParamPlan& p, ArgState& state);

// Writes back a converted by-reference argument after a successful call.
ZARVO_INTERNAL void CommitPointer(const ParamPlan& p, ArgState& state);

// An interface pointer of type `leaf` as a VARIANT of the caller's choice;
// takes over `object`'s reference.
ZARVO_INTERNAL HRESULT InterfaceToVariant(IUnknown* object, const Leaf& leaf, bool want_dispatch, VARIANT& out);

}  // namespace zarvo::automation::typelib
