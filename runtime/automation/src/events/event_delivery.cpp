#include "automation/event_delivery.h"

#include <vector>

#include "automation/dispatch.h"
#include "automation/errors.h"
#include "com/com_ptr.h"

namespace zarvo::automation {

namespace {

// One subscriber's call. Raises com::HResultError when the subscriber does
// not answer the event interface or its Invoke fails.
void Notify(IUnknown& sink, const IID& event_iid, DISPID dispid, std::span<const EventArgument> arguments) {
  com::ComPtr<IDispatch> events;
  // A refused query publishes nothing: the thread's error information is
  // left alone.
  com::ThrowIfFailed(sink.QueryInterface(event_iid, events.put_void()));
  if (!events) throw com::HResultError(E_NOINTERFACE);
  // Each subscriber gets a fresh array, so one that changes its arguments
  // cannot change what the next one receives.
  std::vector<VARIANT> reversed;
  reversed.reserve(arguments.size());
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) reversed.push_back(it->variant());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // A failed Invoke may have published error information; taking it here
  // keeps it from being read later as the failure of the event's cause.
  Check(events->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
}

}  // namespace

void DeliverToSubscribers(EventPoint& point, DISPID dispid, std::span<const EventArgument> arguments) {
  com::ComPtr<IEnumConnections> connections;
  com::ThrowIfFailed(static_cast<IConnectionPoint&>(point).EnumConnections(connections.put()));
  const IID event_iid = point.event_iid();
  CONNECTDATA record{};
  while (connections->Next(1, &record, nullptr) == S_OK) {
    const com::ComPtr<IUnknown> sink = com::Adopt(record.pUnk);
    if (!sink) continue;
    try {
      Notify(*sink.get(), event_iid, dispid, arguments);
    } catch (const std::exception&) {
      // This subscriber misses the event; the others still get it, and the
      // event's cause hears nothing of it.
    }
  }
}

}  // namespace zarvo::automation
