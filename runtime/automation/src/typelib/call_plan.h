// A member's call plan: what type-description dispatch needs to call it
// through its function table, worked out once from its description. The
// plan classifies each parameter (value, VARIANT, interface, safe array;
// by value or by pointer), lists the parameters a caller supplies in order,
// and holds the libffi call interface.
#pragma once

#include <ffi.h>

#include <cstdint>
#include <vector>

#include "automation/typeinfo.h"
#include "typelib/type_view.h"

// The dispatch code's functions are internal to the automation library:
// calls between its units bind directly, not through the symbol table (a
// late-bound call crosses several of them).
#define ZARVO_INTERNAL __attribute__((visibility("hidden")))

namespace zarvo::automation::typelib {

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

// Most members take a few parameters: the per-call tables of that many live
// on the stack.
inline constexpr std::size_t kInlineArgs = 12;

// Integer-register arguments of a direct call: `this` and five more.
inline constexpr std::size_t kDirectWords = 6;

// The slow road of PlanFor: builds the plan under the entry's lock.
ZARVO_INTERNAL const CallPlan* BuildPlanOnce(FuncEntry& func, HRESULT& error);

// The plan of `func`, built on its first use and kept in the entry; later
// calls read it without a lock. Answers null and sets `error` (the reason,
// remembered for every later call) when the member cannot be called through
// dispatch, e.g. DISP_E_BADVARTYPE for a parameter type it cannot pass.
// Safe to call from any thread.
inline const CallPlan* PlanFor(FuncEntry& func, HRESULT& error) {
  const CallPlan* ready = func.plan_ready.load(std::memory_order_acquire);
  return ready != nullptr ? ready : BuildPlanOnce(func, error);
}

}  // namespace zarvo::automation::typelib
