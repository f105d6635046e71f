// How the connection raises its events: through the runtime's connection
// point (automation/event_points.h), whose subscribers are all called
// through ConnectionEventsVt, synchronously, in slot order.
//
// A subscriber without the vtable interface that answers the
// ConnectionEvents dispinterface (or plain IDispatch) joins through an
// adapter (late_bound_events.h) that turns each call into IDispatch::Invoke.
// Both kinds then take the same walk, so order, failure containment,
// cancellation and declining are one behaviour. A subscriber offering the
// vtable interface is always called through it.
//
// Subscribers may join and leave during a round: one that leaves before its
// turn is skipped, one that joins is first called in the next round (the
// round walks the slots as they are, up to the slot count it started with).
#pragma once

#include "ado/msado15.h"
#include "automation/event_delivery.h"

namespace zarvo::ado {

// The point's connect hook: the subscriber's ConnectionEventsVt, else an
// adapter over its ConnectionEvents dispinterface or IDispatch; else
// CONNECT_E_CANNOTCONNECT.
com::ComPtr<IUnknown> AdmitConnectionSink(IUnknown* subscriber, const IID& event_iid);

// Calls `call(sink, &status)` on every current subscriber of `point` that
// has not declined `event` (0..31). Each subscriber gets `initial` as its
// status; one that answers adStatusUnwantedEvent is not called for `event`
// again; one that answers adStatusCancel makes the result true. A
// subscriber's failure does not stop the others.
template <class Call>
bool RaiseEvent(automation::EventPoint& point, unsigned event, int initial, Call&& call) noexcept {
  bool cancelled = false;
  automation::DeliverThroughSinks<ConnectionEventsVt>(point, event, [&](ConnectionEventsVt* sink) {
    int status = initial;
    call(sink, &status);
    if (status == adStatusCancel) cancelled = true;
    return status == adStatusUnwantedEvent ? automation::SinkReply::kDeclined : automation::SinkReply::kHeard;
  });
  return cancelled;
}

}  // namespace zarvo::ado
