#include "automation/event_points.h"

#include <utility>

#include "com/error.h"
#include "com/implements.h"
#include "enumerators.h"

namespace zarvo::automation {

com::ComPtr<IUnknown> QueryEventInterface(IUnknown* subscriber, const IID& event_iid) {
  com::ComPtr<IUnknown> events;
  const HRESULT answered = subscriber->QueryInterface(event_iid, events.put_void());
  if (FAILED(answered)) throw com::HResultError(answered);
  if (!events) throw com::HResultError(E_NOINTERFACE);
  return nullptr;
}

// --- SinkSlots -------------------------------------------------------------

DWORD SinkSlots::Add(Subscriber subscriber) {
  std::size_t index = 0;
  while (index < slots_.size() && slots_[index].unknown) ++index;
  if (index == slots_.size()) {
    slots_.push_back(std::move(subscriber));
  } else {
    slots_[index] = std::move(subscriber);
  }
  return static_cast<DWORD>(index + 1);
}

bool SinkSlots::Remove(DWORD cookie) noexcept {
  // Cookie 0 wraps around to an index past any list.
  const std::size_t index = static_cast<DWORD>(cookie - 1);
  if (!Occupied(index)) return false;
  // Empty the slot first: releasing the subscriber may call back into this
  // point, and must find the slot already free.
  Subscriber leaving = std::exchange(slots_[index], Subscriber{});
  return true;
}

com::ComPtr<IUnknown> SinkSlots::At(std::size_t index) const noexcept {
  return Occupied(index) ? slots_[index].unknown : com::ComPtr<IUnknown>();
}

std::optional<std::size_t> SinkSlots::NextOccupied(std::size_t& position, std::size_t end) const noexcept {
  while (position < end) {
    const std::size_t index = position++;
    if (Occupied(index)) return index;
  }
  return std::nullopt;
}

void SinkSlots::Decline(std::size_t index, const IUnknown* sink, unsigned event) noexcept {
  if (Occupied(index) && slots_[index].sink.get() == sink) slots_[index].declined |= 1u << event;
}

void SinkSlots::ReleaseAll() noexcept {
  // The list is taken away before any release, so a subscriber that joins
  // or leaves while being released works on an empty list.
  while (!slots_.empty()) {
    std::vector<Subscriber> leaving;
    leaving.swap(slots_);
    leaving.clear();
  }
}

// --- EventPoint ------------------------------------------------------------

EventPoint::EventPoint(EventPoints& container, const IID& event_iid, ConnectHook connect) noexcept
    : container_(container), event_iid_(event_iid), connect_(connect) {}

HRESULT EventPoint::QueryInterface(REFIID iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
  *object = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

ULONG EventPoint::AddRef() noexcept { return container_.owner()->AddRef(); }
ULONG EventPoint::Release() noexcept { return container_.owner()->Release(); }

HRESULT EventPoint::GetConnectionInterface(IID* iid) noexcept {
  if (iid == nullptr) return E_POINTER;
  *iid = event_iid_;
  return S_OK;
}

HRESULT EventPoint::GetConnectionPointContainer(IConnectionPointContainer** container) noexcept {
  if (container == nullptr) return E_POINTER;
  *container = com::ComPtr<IConnectionPointContainer>(&container_).detach();
  return S_OK;
}

HRESULT EventPoint::Advise(IUnknown* sink, DWORD* cookie) noexcept {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  return com::Guarded([&] {
    Subscriber subscriber;
    subscriber.sink = connect_(sink, event_iid_);
    subscriber.unknown = sink;
    *cookie = slots_.Add(std::move(subscriber));
  });
}

HRESULT EventPoint::Unadvise(DWORD cookie) noexcept {
  return slots_.Remove(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
}

HRESULT EventPoint::EnumConnections(IEnumConnections** connections) noexcept {
  if (connections == nullptr) return E_POINTER;
  *connections = nullptr;
  return com::Guarded([&] { *connections = com::Make<ConnectionEnumerator>(*this, 0, slots_.size()).detach(); });
}

bool EventPoint::HasSubscribers() const noexcept {
  std::size_t position = 0;
  return slots_.NextOccupied(position, slots_.size()).has_value();
}

// --- EventPoints -----------------------------------------------------------

EventPoints::~EventPoints() {
  for (const auto& point : points_) point->DisconnectAll();
}

EventPoint& EventPoints::Add(const IID& event_iid, ConnectHook connect) {
  points_.push_back(std::make_unique<EventPoint>(*this, event_iid, connect));
  return *points_.back();
}

void* EventPoints::QueryContainer(REFIID iid) noexcept {
  return iid == IID_IConnectionPointContainer ? static_cast<IConnectionPointContainer*>(this) : nullptr;
}

EventPoint* EventPoints::Find(REFIID event_iid) const noexcept {
  for (const auto& point : points_) {
    if (point->event_iid() == event_iid) return point.get();
  }
  return nullptr;
}

HRESULT EventPoints::QueryInterface(REFIID iid, void** object) noexcept { return owner_->QueryInterface(iid, object); }
ULONG EventPoints::AddRef() noexcept { return owner_->AddRef(); }
ULONG EventPoints::Release() noexcept { return owner_->Release(); }

HRESULT EventPoints::EnumConnectionPoints(IEnumConnectionPoints** points) noexcept {
  if (points == nullptr) return E_POINTER;
  *points = nullptr;
  return com::Guarded([&] { *points = com::Make<ConnectionPointEnumerator>(*this, 0).detach(); });
}

HRESULT EventPoints::FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  EventPoint* found = Find(iid);
  if (found == nullptr) return CONNECT_E_NOCONNECTION;
  *point = com::ComPtr<IConnectionPoint>(found).detach();
  return S_OK;
}

}  // namespace zarvo::automation
