// Connection points: how an automation object's clients subscribe to its
// events.
//
// An object owns one EventPoints (its IConnectionPointContainer) as a member
// and hands it out from its QueryExtraInterface hook; the container's
// IUnknown functions are the object's. Each EventPoint is a C++ object owned
// by the container: it has an IUnknown identity of its own for
// QueryInterface, while AddRef and Release count on the owning object, so a
// client's reference to a point keeps the whole object alive.
//
//   class TOrvoConnection : public Implements<TOrvoConnection, IOrvoConnection, ...> {
//    public:
//     void* QueryExtraInterface(REFIID iid) noexcept { return events_.QueryContainer(iid); }
//    private:
//     EventPoints events_{Identity()};
//     EventPoint* point_ = nullptr;   // = &events_.Add(DIID_IOrvoConnectionEvents) in initialisation
//   };
//
// Calls arrive on the owning object's apartment thread; nothing is locked.
// Every member tolerates re-entry from a subscriber (a subscriber may join
// or leave while it is being called or released).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "automation/connection_points.h"
#include "com/com_ptr.h"

namespace zarvo::server {

class EventPoints;

// The subscribers of one connection point: an ordered list of slots, each
// holding one subscriber's IUnknown (a counted reference) or empty. A slot
// is emptied, never removed, when its subscriber leaves; a subscriber's
// cookie is its slot index + 1.
class SinkSlots {
 public:
  SinkSlots() = default;
  SinkSlots(const SinkSlots&) = delete;
  SinkSlots& operator=(const SinkSlots&) = delete;
  ~SinkSlots() { ReleaseAll(); }

  // Puts `sink` (AddRef'd) into the first empty slot, or a new slot at the
  // end, and returns its cookie. REQUIRES: sink != nullptr.
  DWORD Add(IUnknown* sink);

  // Empties the slot of `cookie` and releases its subscriber. False, with
  // nothing changed, when the cookie names no occupied slot (0, past the
  // end, or already emptied).
  bool Remove(DWORD cookie) noexcept;

  // Number of slots, occupied or empty; never shrinks.
  std::size_t size() const noexcept { return slots_.size(); }

  // Whether slot `index` exists and holds a subscriber.
  bool Occupied(std::size_t index) const noexcept { return index < slots_.size() && slots_[index]; }

  // A new reference to the subscriber in slot `index`; empty when the slot
  // is empty or does not exist.
  com::ComPtr<IUnknown> At(std::size_t index) const noexcept;

  // Empties every slot and releases the subscribers. A subscriber that joins
  // while being released is released too.
  void ReleaseAll() noexcept;

 private:
  std::vector<com::ComPtr<IUnknown>> slots_;
};

// One connection point for one event interface, with multiple subscribers.
class EventPoint final : public IConnectionPoint {
 public:
  EventPoint(EventPoints& container, const IID& event_iid) noexcept;
  EventPoint(const EventPoint&) = delete;
  EventPoint& operator=(const EventPoint&) = delete;

  // IUnknown: QueryInterface answers this point for IUnknown and
  // IConnectionPoint; AddRef and Release count on the owning object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;

  // IConnectionPoint.
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) noexcept override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) noexcept override;
  // Joins `sink` when it answers the event interface: S_OK and its cookie;
  // else that query's HRESULT, a zero cookie and nothing added.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) noexcept override;
  // S_OK, or CONNECT_E_NOCONNECTION (nothing changed) for a cookie that
  // names no current subscriber.
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) noexcept override;
  // A new enumerator of the current subscribers, positioned at slot 0.
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) noexcept override;

  const IID& event_iid() const noexcept { return event_iid_; }
  const SinkSlots& slots() const noexcept { return slots_; }

  // Releases every subscriber (the owning object's destruction).
  void DisconnectAll() noexcept { slots_.ReleaseAll(); }

 private:
  EventPoints& container_;
  const IID event_iid_;
  SinkSlots slots_;
};

// The owning object's IConnectionPointContainer: its connection points in
// creation order.
class EventPoints final : public IConnectionPointContainer {
 public:
  // `owner`: an interface of the owning object whose QueryInterface, AddRef
  // and Release are the object's (with the object base, Identity()). Not
  // AddRef'd: the object owns the container.
  explicit EventPoints(IUnknown* owner) noexcept : owner_(owner) {}
  // Releases every subscriber of every point before the points go.
  ~EventPoints();
  EventPoints(const EventPoints&) = delete;
  EventPoints& operator=(const EventPoints&) = delete;

  // Adds a connection point for `event_iid` and returns it; it lives as long
  // as the container.
  EventPoint& Add(const IID& event_iid);

  // For the owning object's QueryExtraInterface: this container for
  // IID_IConnectionPointContainer, else null. Adds no reference.
  void* QueryContainer(REFIID iid) noexcept;

  // The point for `event_iid`, or null.
  EventPoint* Find(REFIID event_iid) const noexcept;
  std::size_t size() const noexcept { return points_.size(); }
  EventPoint& at(std::size_t index) const { return *points_.at(index); }

  IUnknown* owner() const noexcept { return owner_; }

  // IUnknown: the owning object's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) noexcept override;
  ULONG STDMETHODCALLTYPE AddRef() noexcept override;
  ULONG STDMETHODCALLTYPE Release() noexcept override;

  // IConnectionPointContainer.
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) noexcept override;
  // The point for `iid` with a counted reference and S_OK; none: a null
  // pointer and CONNECT_E_NOCONNECTION.
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept override;

 private:
  IUnknown* const owner_;
  std::vector<std::unique_ptr<EventPoint>> points_;
};

}  // namespace zarvo::server
