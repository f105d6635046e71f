// Delivery of one event to every subscriber of a connection point, in one
// of two ways:
//   - by DISPID: IDispatch::Invoke on the event interface each subscriber
//     answers (DeliverToSubscribers);
//   - through a vtable sink interface, which the point's connect hook made
//     (for a subscriber answering only the dispinterface, an adapter that
//     turns each call into Invoke) (DeliverThroughSinks).
// Both take the slots' one walk (SinkSlots::NextOccupied): subscribers are
// served in slot order, each once; a subscriber that leaves before its slot
// is reached is skipped, one that joins in a new slot during delivery does
// not receive this event. Each subscriber is held by a counted reference
// while it is called, so it may leave (and the point drop it) from inside
// its own call. A subscriber's failure reaches nobody: the others are still
// served and the event's cause hears nothing of it.
#pragma once

#include <initializer_list>
#include <span>
#include <utility>

#include "automation/event_points.h"
#include "automation/types.h"

namespace zarvo::automation {

// One positional argument of a DISPID event: a 32-bit integer (VT_I4) or an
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

// Takes a connection enumerator from `point` and, for each record it
// delivers (Next(1) until it answers anything but S_OK), queries the
// subscriber for the point's event interface and calls its
// IDispatch::Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD) with `arguments`
// in the order given (the first argument is the first positional
// parameter; the array holds them last first, as the dispatch standard
// requires), no named arguments and no result. A subscriber that does not
// answer, or whose Invoke fails, misses the event; error information it
// published is dropped.
//
// Raises com::HResultError only when the point cannot enumerate its
// subscribers.
ZARVO_EXPORT void DeliverToSubscribers(EventPoint& point, DISPID dispid, std::span<const EventArgument> arguments);
inline void DeliverToSubscribers(EventPoint& point, DISPID dispid, std::initializer_list<EventArgument> arguments = {}) {
  DeliverToSubscribers(point, dispid, std::span<const EventArgument>(arguments.begin(), arguments.size()));
}

// What a vtable subscriber answered to one event.
enum class SinkReply {
  kHeard,     // carry on
  kDeclined,  // do not call this subscriber for this event again
};

// Calls `call(Sink*)` on every current subscriber of `point` whose connect
// hook answered a `Sink` and that has not declined `event` (0..31). `call`
// answers a SinkReply and must not throw (a sink's failure is the sink's
// business).
// REQUIRES: every sink of `point` is a `Sink` (its connect hook says so).
template <typename Sink, typename Call>
void DeliverThroughSinks(EventPoint& point, unsigned event, Call&& call) noexcept {
  SinkSlots& slots = point.slots();
  const std::size_t end = slots.size();
  std::size_t position = 0;
  while (const std::optional<std::size_t> index = slots.NextOccupied(position, end)) {
    if (slots.Declined(*index, event)) continue;
    const Subscriber subscriber = slots.Copy(*index);  // alive across its call
    if (!subscriber.sink) continue;
    Sink* sink = static_cast<Sink*>(subscriber.sink.get());
    if (call(sink) == SinkReply::kDeclined) slots.Decline(*index, subscriber.sink.get(), event);
  }
}

}  // namespace zarvo::automation
