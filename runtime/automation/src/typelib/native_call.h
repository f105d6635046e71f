// The call itself: a member's function-table slot called with arguments
// already converted to its parameter types.
#pragma once

#include <ffi.h>

#include <cstdint>

#include "typelib/call_plan.h"

namespace zarvo::automation::typelib {

// What a member's function returned, in the register it came back in.
union ReturnedValue {
  ffi_arg integer;
  double real;
  float single;
  void* pointer;
};

// Calls slot `plan.slot` of `instance`'s function table. `values` holds
// what libffi reads each argument from: values[0] points at `instance`,
// then one entry per parameter of the plan. Members whose arguments all
// travel in integer registers skip libffi (plan.direct).
ZARVO_INTERNAL ReturnedValue CallThroughSlot(const CallPlan& plan, void* instance, void** values);

// The short road of a property get (plan.retval_only): the slot called with
// `instance` and the address its [retval] is written to.
inline HRESULT CallGetter(const CallPlan& plan, void* instance, void* retval_target) {
  void** vtable = *static_cast<void***>(instance);
  using Getter = std::int32_t (*)(void*, void*);
  return reinterpret_cast<Getter>(vtable[plan.slot])(instance, retval_target);
}

}  // namespace zarvo::automation::typelib
