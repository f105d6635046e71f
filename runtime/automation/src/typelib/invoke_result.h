// The return: what a member's call produced, handed to Invoke's caller
// (the [retval] or the function's own return value as the result VARIANT,
// by-reference arguments written back, a failure as DISP_E_EXCEPTION with
// the member's error information).
#pragma once

#include "automation/oleauto.h"
#include "typelib/argument_marshalling.h"
#include "typelib/call_plan.h"
#include "typelib/native_call.h"

namespace zarvo::automation::typelib {

// Everything a completed call hands back: on a failing HRESULT, fills
// `exception` (when not null) and answers DISP_E_EXCEPTION; otherwise
// writes back by-reference arguments and stores the result in `result`
// (when not null; the caller's VARIANT is overwritten, not cleared).
ZARVO_INTERNAL HRESULT DeliverResults(const CallPlan& plan, const ReturnedValue& returned, ArgStates& states,
                                      VARIANT* result, EXCEPINFO* exception);

// The member's [retval] `p` as the Invoke result; takes over what the
// member wrote into `state` (released when `result` is null).
ZARVO_INTERNAL HRESULT RetvalToVariant(const ParamPlan& p, ArgState& state, VARIANT* result);

}  // namespace zarvo::automation::typelib
