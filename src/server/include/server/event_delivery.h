// Delivery of one event to every subscriber of a connection point, as a
// dispatch method call.
#pragma once

#include <initializer_list>
#include <span>

#include "automation/types.h"
#include "server/event_points.h"

namespace zarvo::server {

// One positional argument of an event: a 32-bit integer (VT_I4) or an
// interface (VT_UNKNOWN; not AddRef'd, the caller keeps it alive during
// delivery).
class EventArgument {
 public:
  EventArgument(LONG value) noexcept : value_{} {
    value_.vt = VT_I4;
    value_.lVal = value;
  }
  EventArgument(IUnknown* value) noexcept : value_{} {
    value_.vt = VT_UNKNOWN;
    value_.punkVal = value;
  }
  const VARIANT& variant() const noexcept { return value_; }

 private:
  VARIANT value_;
};

// Calls IDispatch::Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD) on every
// current subscriber of `point`, in slot order, with `arguments` in the
// order given (the first argument is the first positional parameter) and
// no result requested.
//
// A subscriber that does not answer the event interface, or whose Invoke
// fails, misses the event; its failure (and any error information it
// published) is dropped and nothing is reported. A subscriber that leaves
// before its slot is reached is skipped; one that joins in a new slot
// during delivery does not receive this event. Subscribers may call back
// into the object while they are called.
//
// Raises EHResultError only when the point cannot enumerate its subscribers.
void DeliverToSubscribers(EventPoint& point, DISPID dispid, std::span<const EventArgument> arguments);
void DeliverToSubscribers(EventPoint& point, DISPID dispid, std::initializer_list<EventArgument> arguments = {});

}  // namespace zarvo::server
