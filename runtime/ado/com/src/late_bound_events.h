// Connection events for subscribers that only speak IDispatch (script
// clients, late-bound hosts): a ConnectionEventsVt whose every call becomes
// IDispatch::Invoke with the ConnectionEvents dispinterface's DISPID and
// arguments, so the connection point raises one kind of sink and delivery
// order, failure containment and cancellation stay the same for both kinds.
//
// Arguments go as automation requires: positional, last first in rgvarg.
// In/out arguments (strings, cursor and lock type, options, adStatus) are by
// reference (VT_BYREF|VT_BSTR, VT_BYREF|VT_I4) onto the caller's own storage,
// so a sink that sets adStatus to adStatusCancel or adStatusUnwantedEvent, or
// replaces the command text, is heard exactly as a vtable sink is. Objects
// (Error, Command, Recordset, Connection) are VT_DISPATCH, null when absent.
// A failing Invoke answers its HRESULT; the connection point ignores it.
#pragma once

#include "ado/msado15.h"
#include "com/com_ptr.h"

namespace zarvo::ado {

// A ConnectionEventsVt that forwards to `subscriber`, holding a reference.
com::ComPtr<ConnectionEventsVt> LateBoundConnectionEvents(IDispatch* subscriber);

}  // namespace zarvo::ado
