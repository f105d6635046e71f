// Connection points: how an object's clients subscribe to its events. One
// container, one point and one pair of enumerators for every object of
// every component.
//
// An object owns one EventPoints (its IConnectionPointContainer) as a member
// and hands it out from its QueryExtraInterface hook; the container's
// IUnknown functions are the object's. Each EventPoint is a C++ object owned
// by the container: it has an IUnknown identity of its own for
// QueryInterface, while AddRef and Release count on the owning object, so a
// client's reference to a point keeps the whole object alive.
//
//   class Widget : public Implements<Widget, IWidget, ...> {
//    public:
//     void* QueryExtraInterface(REFIID iid) noexcept { return events_.QueryContainer(iid); }
//    private:
//     EventPoints events_{Identity()};
//     EventPoint& point_ = events_.Add(DIID_WidgetEvents);
//   };
//
// Subscribers sit in slots: a slot is emptied, never removed, when its
// subscriber leaves, and a subscriber's cookie is its slot index + 1. Every
// walk over the subscribers (EnumConnections and both kinds of delivery,
// event_delivery.h) remembers the slot count when it starts and reads each
// slot when it reaches it: a subscriber that leaves before its slot is
// reached is skipped, one that joins in a new slot is not seen.
//
// Calls arrive on the owning object's apartment thread; nothing is locked.
// Every member tolerates re-entry from a subscriber (a subscriber may join
// or leave while it is being called or released).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "automation/connection_points.h"
#include "com/com_ptr.h"

namespace zarvo::automation {

class EventPoints;

// Decides whether `subscriber` may join a point for `event_iid` and answers
// the interface events are delivered through, which the slot then holds
// besides the subscriber (for a vtable sink interface, that interface's
// pointer, held as IUnknown), or null when delivery asks the subscriber each
// time (by DISPID). Refuses by throwing com::HResultError with the code
// Advise answers.
using ConnectHook = com::ComPtr<IUnknown> (*)(IUnknown* subscriber, const IID& event_iid);

// The default hook, for delivery by DISPID: the subscriber must answer the
// event interface (that query's HRESULT is the refusal); nothing is kept,
// so the slot holds one counted reference, on the subscriber.
ZARVO_EXPORT com::ComPtr<IUnknown> QueryEventInterface(IUnknown* subscriber, const IID& event_iid);

// One slot's subscriber.
struct Subscriber {
  com::ComPtr<IUnknown> unknown;  // as it was given to Advise
  com::ComPtr<IUnknown> sink;     // what the connect hook answered (may be null)
  std::uint32_t declined = 0;     // events (bit n: event n) it asked not to get again
};

// The subscribers of one connection point, in slots.
class ZARVO_EXPORT SinkSlots {
 public:
  SinkSlots() = default;
  SinkSlots(const SinkSlots&) = delete;
  SinkSlots& operator=(const SinkSlots&) = delete;
  ~SinkSlots() { ReleaseAll(); }

  // Puts `subscriber` into the first empty slot, or a new slot at the end,
  // and returns its cookie. REQUIRES: subscriber.unknown is not null.
  DWORD Add(Subscriber subscriber);

  // Empties the slot of `cookie` and releases its subscriber. False, with
  // nothing changed, when the cookie names no occupied slot (0, past the
  // end, or already emptied).
  bool Remove(DWORD cookie) noexcept;

  // Number of slots, occupied or empty; never shrinks.
  std::size_t size() const noexcept { return slots_.size(); }

  // Whether slot `index` exists and holds a subscriber.
  bool Occupied(std::size_t index) const noexcept { return index < slots_.size() && slots_[index].unknown; }

  // A new reference to the subscriber in slot `index`; empty when the slot
  // is empty or does not exist.
  com::ComPtr<IUnknown> At(std::size_t index) const noexcept;

  // The walk every enumeration and delivery takes: the index of the first
  // occupied slot at or after `position` and before `end`, with `position`
  // moved past it; nullopt (and `position` at `end`) when there is none.
  std::optional<std::size_t> NextOccupied(std::size_t& position, std::size_t end) const noexcept;

  // A copy (new references) of slot `index`. REQUIRES: Occupied(index).
  Subscriber Copy(std::size_t index) const noexcept { return slots_[index]; }

  // Whether the subscriber in slot `index` declined `event` (0..31).
  bool Declined(std::size_t index, unsigned event) const noexcept {
    return Occupied(index) && (slots_[index].declined & (1u << event)) != 0;
  }
  // Notes that the subscriber `sink` (still in slot `index`) declined
  // `event`; nothing when the slot has changed hands meanwhile.
  void Decline(std::size_t index, const IUnknown* sink, unsigned event) noexcept;

  // Empties every slot and releases the subscribers. A subscriber that joins
  // while being released is released too.
  void ReleaseAll() noexcept;

 private:
  std::vector<Subscriber> slots_;
};

// One connection point for one event interface, with multiple subscribers.
class ZARVO_EXPORT EventPoint final : public IConnectionPoint {
 public:
  EventPoint(EventPoints& container, const IID& event_iid, ConnectHook connect) noexcept;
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
  // Joins `sink` when the connect hook accepts it: S_OK and its cookie.
  // Else the hook's refusal (the default hook: the event-interface query's
  // HRESULT), a zero cookie and nothing added; an error that is no
  // HResultError gives E_UNEXPECTED.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) noexcept override;
  // S_OK, or CONNECT_E_NOCONNECTION (nothing changed) for a cookie that
  // names no current subscriber.
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) noexcept override;
  // A new enumerator of the current subscribers, positioned at slot 0.
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) noexcept override;

  const IID& event_iid() const noexcept { return event_iid_; }
  const SinkSlots& slots() const noexcept { return slots_; }
  SinkSlots& slots() noexcept { return slots_; }

  // Whether any slot is occupied (delivery can skip building an event).
  bool HasSubscribers() const noexcept;

  // Releases every subscriber (the owning object's destruction).
  void DisconnectAll() noexcept { slots_.ReleaseAll(); }

 private:
  EventPoints& container_;
  const IID event_iid_;
  const ConnectHook connect_;
  SinkSlots slots_;
};

// The owning object's IConnectionPointContainer: its connection points in
// creation order.
class ZARVO_EXPORT EventPoints final : public IConnectionPointContainer {
 public:
  // `owner`: an interface of the owning object whose QueryInterface, AddRef
  // and Release are the object's (with the object base, Identity()). Not
  // AddRef'd: the object owns the container.
  explicit EventPoints(IUnknown* owner) noexcept : owner_(owner) {}
  // Releases every subscriber of every point before the points go.
  ~EventPoints();
  EventPoints(const EventPoints&) = delete;
  EventPoints& operator=(const EventPoints&) = delete;

  // Adds a connection point for `event_iid` whose subscribers `connect`
  // admits, and returns it; it lives as long as the container.
  EventPoint& Add(const IID& event_iid, ConnectHook connect = &QueryEventInterface);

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

}  // namespace zarvo::automation
