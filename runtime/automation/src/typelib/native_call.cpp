#include "typelib/native_call.h"

namespace zarvo::automation::typelib {

namespace {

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
}  // namespace

ReturnedValue CallThroughSlot(const CallPlan& plan, void* instance, void** values) {
  void** vtable = *static_cast<void***>(instance);
  auto function = reinterpret_cast<void (*)()>(vtable[plan.slot]);
  ReturnedValue returned{};
  if (plan.direct) {
    returned.integer = static_cast<ffi_arg>(static_cast<std::uint32_t>(CallDirect(plan, function, values)));
  } else {
    ffi_call(const_cast<ffi_cif*>(&plan.cif), function, &returned, values);
  }
  return returned;
}

}  // namespace zarvo::automation::typelib
