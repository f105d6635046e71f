#include "server/event_points.h"

#include <utility>

#include "com/implements.h"
#include "enumerators.h"
#include "server/failure.h"

namespace zarvo::server {

// --- SinkSlots -------------------------------------------------------------

DWORD SinkSlots::Add(IUnknown* sink) {
  std::size_t index = 0;
  while (index < slots_.size() && slots_[index]) ++index;
  if (index == slots_.size()) {
    slots_.emplace_back(sink);
  } else {
    slots_[index] = sink;
  }
  return static_cast<DWORD>(index + 1);
}

bool SinkSlots::Remove(DWORD cookie) noexcept {
  // Cookie 0 wraps around to an index past any list.
  const std::size_t index = static_cast<DWORD>(cookie - 1);
  if (!Occupied(index)) return false;
  // Empty the slot first: releasing the subscriber may call back into this
  // point, and must find the slot already free.
  com::ComPtr<IUnknown> leaving = std::move(slots_[index]);
  leaving.reset();
  return true;
}

com::ComPtr<IUnknown> SinkSlots::At(std::size_t index) const noexcept {
  return Occupied(index) ? slots_[index] : com::ComPtr<IUnknown>();
}

void SinkSlots::ReleaseAll() noexcept {
  // The list is taken away before any release, so a subscriber that joins
  // or leaves while being released works on an empty list.
  while (!slots_.empty()) {
    std::vector<com::ComPtr<IUnknown>> leaving;
    leaving.swap(slots_);
    leaving.clear();
  }
}

// --- EventPoint ------------------------------------------------------------

EventPoint::EventPoint(EventPoints& container, const IID& event_iid) noexcept
    : container_(container), event_iid_(event_iid) {}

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
  return GuardedEntry([&] {
    // The connect hook: a subscriber must answer the event interface.
    com::ComPtr<IUnknown> events;
    const HRESULT answered = sink->QueryInterface(event_iid_, events.put_void());
    if (FAILED(answered)) return answered;
    if (!events) return E_NOINTERFACE;
    *cookie = slots_.Add(sink);
    return S_OK;
  });
}

HRESULT EventPoint::Unadvise(DWORD cookie) noexcept {
  return slots_.Remove(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
}

HRESULT EventPoint::EnumConnections(IEnumConnections** connections) noexcept {
  if (connections == nullptr) return E_POINTER;
  *connections = nullptr;
  return GuardedEntry([&] {
    *connections = com::Make<ConnectionEnumerator>(*this, 0, slots_.size()).detach();
    return S_OK;
  });
}

// --- EventPoints -----------------------------------------------------------

EventPoints::~EventPoints() {
  for (const auto& point : points_) point->DisconnectAll();
}

EventPoint& EventPoints::Add(const IID& event_iid) {
  points_.push_back(std::make_unique<EventPoint>(*this, event_iid));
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
  return GuardedEntry([&] {
    *points = com::Make<ConnectionPointEnumerator>(*this, 0).detach();
    return S_OK;
  });
}

HRESULT EventPoints::FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  EventPoint* found = Find(iid);
  if (found == nullptr) return CONNECT_E_NOCONNECTION;
  *point = com::ComPtr<IConnectionPoint>(found).detach();
  return S_OK;
}

}  // namespace zarvo::server
