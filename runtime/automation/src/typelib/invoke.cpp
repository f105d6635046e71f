// Type-description dispatch: ITypeInfo::Invoke through the function table,
// with DISPPARAMS converted to the member's parameter types. Each step is a
// unit of its own: the member's call plan (call_plan), which argument feeds
// which parameter (argument_map), the conversions (argument_marshalling),
// the call (native_call) and the return (invoke_result).
#include <array>
#include <vector>

#include "automation/errors.h"
#include "typelib/argument_map.h"
#include "typelib/argument_marshalling.h"
#include "typelib/call_plan.h"
#include "typelib/invoke.h"
#include "typelib/invoke_result.h"
#include "typelib/native_call.h"

namespace zarvo::automation::typelib {

namespace {

// The property get with no arguments, the most frequent late-bound call:
// no mapping, no marshalling, no libffi.
HRESULT InvokeGetter(const CallPlan& plan, void* instance, VARIANT* result, EXCEPINFO* exception) {
  ArgState state;
  const ParamPlan& p = plan.params[0];
  HRESULT hr = CallGetter(plan, instance, RetvalTarget(p, state));
  if (FAILED(hr)) {
    FillExceptionInfo(hr, exception);
    return DISP_E_EXCEPTION;
  }
  return RetvalToVariant(p, state, result);
}

// What libffi reads `this` and each argument from.
class ArgumentValues {
 public:
  explicit ArgumentValues(std::size_t count) {
    if (count > inline_.size()) {
      heap_.resize(count);
      values_ = heap_.data();
    }
  }
  void** data() { return values_; }

 private:
  std::array<void*, kInlineArgs + 1> inline_;
  std::vector<void*> heap_;
  void** values_ = inline_.data();
};

}  // namespace

HRESULT InvokeMember(FuncEntry& func, void* instance, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* exception, UINT* arg_error) {
  HRESULT plan_error = S_OK;
  const CallPlan* plan = PlanFor(func, plan_error);
  if (plan == nullptr) return plan_error;
  if (plan->retval_only && params->cArgs == 0) return InvokeGetter(*plan, instance, result, exception);

  const bool is_put = func.desc.invkind == INVOKE_PROPERTYPUT || func.desc.invkind == INVOKE_PROPERTYPUTREF;
  ArgumentMap map;
  HRESULT hr = map.Map(*plan, is_put, *params, arg_error);
  if (FAILED(hr)) return hr;

  ArgStates states(plan->params.size());
  ArgumentValues values(plan->params.size() + 1);
  values.data()[0] = &instance;
  hr = MarshalArguments(*plan, map, *params, states, values.data(), arg_error);
  if (FAILED(hr)) return hr;

  const ReturnedValue returned = CallThroughSlot(*plan, instance, values.data());
  return DeliverResults(*plan, returned, states, result, exception);
}

}  // namespace zarvo::automation::typelib
