// One connection point whose subscribers are called through a vtable sink
// interface, synchronously, in the order they subscribed.
//
// A subscriber without the vtable interface that answers the point's
// dispinterface (or plain IDispatch) is served through an adapter the
// container supplies: a `Sink` that turns each call into IDispatch::Invoke.
// Both kinds then take the same path through Raise, so order, failure
// containment, cancellation and declining are one behaviour. A subscriber
// offering the vtable interface is always called through it.
//
// The point is part of its container's identity (aggregated: its IUnknown
// is the container's), so handing it out keeps the container alive and no
// reference cycle forms between them. Advise asks the subscriber for `Sink`
// and holds that counted reference until Unadvise or the container's end.
#pragma once

#include <cstdint>
#include <vector>

#include "automation/connection_points.h"
#include "automation/dispatch.h"
#include "com/com_ptr.h"
#include "com/implements.h"

namespace zarvo::ado {

template <class Sink>
class EventPoint final : public com::Implements<EventPoint<Sink>, IConnectionPoint> {
 public:
  // Wraps a late-bound subscriber as a `Sink` (holding a reference to it).
  using LateBound = com::ComPtr<Sink> (*)(IDispatch* subscriber);

  // `container` is the owning object's identity; `events` the outgoing
  // interface clients find the point by; `late_bound` null when only vtable
  // subscribers are accepted.
  EventPoint(IConnectionPointContainer* container, REFIID events, LateBound late_bound = nullptr) noexcept
      : container_(container), events_(events), late_bound_(late_bound) {}

  REFIID events() const noexcept { return events_; }

  // Calls `call(sink, status)` on every current subscriber that has not
  // declined `event` (0..31). Each subscriber gets `initial` as its status;
  // one that answers adStatusUnwantedEvent (5) is not called for `event`
  // again; one that answers adStatusCancel (4) makes the result true. A
  // subscriber's failure does not stop the others. Subscribers may advise
  // and unadvise during the call: the round works on a snapshot.
  template <class Call>
  bool Raise(unsigned event, int initial, Call&& call) noexcept {
    if (subscribers_.empty()) return false;
    std::vector<Subscriber> round = subscribers_;
    bool cancelled = false;
    for (Subscriber& s : round) {
      if (s.declined & (1u << event)) continue;
      int status = initial;
      call(s.sink.get(), &status);
      if (status == 4) cancelled = true;
      if (status == 5) Decline(s.cookie, event);
    }
    return cancelled;
  }

  bool empty() const noexcept { return subscribers_.empty(); }

  // IConnectionPoint
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) noexcept override {
    if (iid == nullptr) return E_POINTER;
    *iid = events_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) noexcept override {
    if (container == nullptr) return E_POINTER;
    *container = container_;
    container_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* subscriber, DWORD* cookie) noexcept override {
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (subscriber == nullptr) return E_POINTER;
    return com::Guarded([&] {
      Subscriber s;
      if (FAILED(subscriber->QueryInterface(com::IidOf<Sink>(), s.sink.put_void()))) {
        com::ComPtr<IDispatch> dispatch;
        if (late_bound_ != nullptr && (SUCCEEDED(subscriber->QueryInterface(events_, dispatch.put_void())) ||
                                       SUCCEEDED(subscriber->QueryInterface(IID_IDispatch, dispatch.put_void())))) {
          s.sink = late_bound_(dispatch.get());
        } else {
          throw com::HResultError(CONNECT_E_CANNOTCONNECT);
        }
      }
      s.identity = subscriber;
      s.cookie = ++last_cookie_;
      subscribers_.push_back(s);
      *cookie = s.cookie;
    });
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) noexcept override {
    for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
      if (it->cookie == cookie) {
        Subscriber gone = std::move(*it);  // released after the list is consistent
        subscribers_.erase(it);
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) noexcept override {
    if (connections == nullptr) return E_POINTER;
    *connections = nullptr;
    return com::Guarded([&] {
      std::vector<com::ComPtr<IUnknown>> list;
      for (const Subscriber& s : subscribers_) list.push_back(s.identity);
      std::vector<DWORD> cookies;
      for (const Subscriber& s : subscribers_) cookies.push_back(s.cookie);
      *connections = com::Make<ConnectionList>(std::move(list), std::move(cookies)).detach();
    });
  }

  // Drops every subscriber (the container is going away).
  void Clear() noexcept {
    std::vector<Subscriber> gone;
    gone.swap(subscribers_);
  }

 private:
  struct Subscriber {
    com::ComPtr<Sink> sink;
    com::ComPtr<IUnknown> identity;
    DWORD cookie = 0;
    std::uint32_t declined = 0;
  };

  // A snapshot of the subscribers for EnumConnections.
  class ConnectionList final : public com::Implements<ConnectionList, IEnumConnections> {
   public:
    ConnectionList(std::vector<com::ComPtr<IUnknown>> list, std::vector<DWORD> cookies)
        : list_(std::move(list)), cookies_(std::move(cookies)) {}
    HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* out, ULONG* fetched) noexcept override {
      if (out == nullptr) return E_POINTER;
      ULONG n = 0;
      while (n < count && next_ < list_.size()) {
        list_[next_].copy_to(&out[n].pUnk);
        out[n].dwCookie = cookies_[next_];
        ++n;
        ++next_;
      }
      if (fetched != nullptr) *fetched = n;
      return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) noexcept override {
      std::size_t left = list_.size() - next_;
      next_ += count < left ? count : left;
      return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() noexcept override {
      next_ = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** copy) noexcept override {
      if (copy == nullptr) return E_POINTER;
      *copy = nullptr;
      return com::Guarded([&] {
        auto clone = com::Make<ConnectionList>(list_, cookies_);
        clone->next_ = next_;
        *copy = clone.detach();
      });
    }

   private:
    std::vector<com::ComPtr<IUnknown>> list_;
    std::vector<DWORD> cookies_;
    std::size_t next_ = 0;
  };

  void Decline(DWORD cookie, unsigned event) noexcept {
    for (Subscriber& s : subscribers_) {
      if (s.cookie == cookie) s.declined |= 1u << event;
    }
  }

  IConnectionPointContainer* container_;
  IID events_;
  LateBound late_bound_;
  std::vector<Subscriber> subscribers_;
  DWORD last_cookie_ = 0;
};

}  // namespace zarvo::ado
