// The enumerators handed out by connection points and their container:
// independent objects with reference counts of their own. Each holds a
// counted reference to the owning object (through the point or the
// container), so the point it reads outlives it.
#pragma once

#include <cstddef>

#include "automation/event_points.h"
#include "com/implements.h"

namespace zarvo::automation {

// Walks a point's slots from `position` up to `slot_count`, the count that
// existed when the first enumerator of its line was made (SinkSlots::
// NextOccupied).
class ConnectionEnumerator final : public com::Implements<ConnectionEnumerator, IEnumConnections> {
 public:
  ConnectionEnumerator(EventPoint& point, std::size_t position, std::size_t slot_count) noexcept
      : point_(point), keep_owner_(&point), position_(position), slot_count_(slot_count) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) noexcept override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) noexcept override;
  HRESULT STDMETHODCALLTYPE Reset() noexcept override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** copy) noexcept override;

 private:
  EventPoint& point_;
  com::ComPtr<IConnectionPoint> keep_owner_;
  std::size_t position_;
  const std::size_t slot_count_;
};

// Walks the container's connection points from `position`.
class ConnectionPointEnumerator final : public com::Implements<ConnectionPointEnumerator, IEnumConnectionPoints> {
 public:
  ConnectionPointEnumerator(EventPoints& points, std::size_t position) noexcept
      : points_(points), keep_owner_(&points), position_(position) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** points, ULONG* fetched) noexcept override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) noexcept override;
  HRESULT STDMETHODCALLTYPE Reset() noexcept override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) noexcept override;

 private:
  EventPoints& points_;
  com::ComPtr<IConnectionPointContainer> keep_owner_;
  std::size_t position_;
};

}  // namespace zarvo::automation
