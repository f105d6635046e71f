// Type-description dispatch of one member (see invoke.cpp for its steps).
#pragma once

#include "automation/typeinfo.h"
#include "typelib/call_plan.h"
#include "typelib/type_view.h"

namespace zarvo::automation::typelib {

// Invokes `func` (from an interface view) on `instance`; see ITypeInfo::Invoke.
ZARVO_INTERNAL HRESULT InvokeMember(FuncEntry& func, void* instance, WORD flags, DISPPARAMS* params,
                                    VARIANT* result, EXCEPINFO* exception, UINT* arg_error);

}  // namespace zarvo::automation::typelib
