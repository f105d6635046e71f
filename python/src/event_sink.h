// Events for scripts: an IDispatch sink built from the object's outgoing
// (source) interface, which calls `On<EventName>(*arguments)` on a Python
// handler object.
//
// By-reference arguments (the database component's adStatus, for one) take
// what the handler returns: a tuple sets them in order, any other value that
// is not None sets the first. A handler without a method for an event
// ignores it. An exception raised by a handler is reported through
// sys.unraisablehook and never reaches the server, which sees the event
// delivered. The sink holds its handler weakly, so a handler that owns its
// subscription (DispatchWithEvents) can be collected; events arriving
// after that are ignored.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "automation/connection_points.h"
#include "automation/dispatch.h"
#include "com/com_ptr.h"

namespace zarvo::python {

class MemberTable;

// One Advise on one object's default source interface; Unadvise on close()
// or destruction.
class EventSubscription {
 public:
  // Subscribes `handler` to the events of `object`. Throws ComFailure when
  // the object names no source interface or refuses the subscription.
  EventSubscription(IDispatch* object, pybind11::handle handler);
  ~EventSubscription();
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  // Ends the subscription (again: nothing).
  void Close();

 private:
  com::ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

// The number of event sinks alive in this process (for leak checks).
long LiveEventSinks() noexcept;

void RegisterEvents(pybind11::module_& module);

}  // namespace zarvo::python
