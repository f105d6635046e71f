#include "enumerators.h"

#include <algorithm>

#include "com/error.h"

namespace zarvo::automation {

namespace {

// The platform's rule for Next: the array is required when anything is
// asked for, and the count fetched may be omitted only when one is asked for.
bool NextArgumentsValid(ULONG count, const void* items, const ULONG* fetched) {
  return (count == 0 || items != nullptr) && (fetched != nullptr || count == 1);
}

}  // namespace

HRESULT ConnectionEnumerator::Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) noexcept {
  if (fetched != nullptr) *fetched = 0;
  if (!NextArgumentsValid(count, connections, fetched)) return E_POINTER;
  ULONG delivered = 0;
  while (delivered < count) {
    const std::optional<std::size_t> index = point_.slots().NextOccupied(position_, slot_count_);
    if (!index) break;
    connections[delivered].pUnk = point_.slots().At(*index).detach();
    connections[delivered].dwCookie = static_cast<DWORD>(*index + 1);
    ++delivered;
  }
  if (fetched != nullptr) *fetched = delivered;
  return delivered == count ? S_OK : S_FALSE;
}

HRESULT ConnectionEnumerator::Skip(ULONG count) noexcept {
  ULONG passed = 0;
  while (passed < count && point_.slots().NextOccupied(position_, slot_count_)) ++passed;
  return passed == count ? S_OK : S_FALSE;
}

HRESULT ConnectionEnumerator::Reset() noexcept {
  position_ = 0;
  return S_OK;
}

HRESULT ConnectionEnumerator::Clone(IEnumConnections** copy) noexcept {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  return com::Guarded([&] { *copy = com::Make<ConnectionEnumerator>(point_, position_, slot_count_).detach(); });
}

HRESULT ConnectionPointEnumerator::Next(ULONG count, IConnectionPoint** points, ULONG* fetched) noexcept {
  if (fetched != nullptr) *fetched = 0;
  if (!NextArgumentsValid(count, points, fetched)) return E_POINTER;
  ULONG delivered = 0;
  while (delivered < count && position_ < points_.size()) {
    points[delivered++] = com::ComPtr<IConnectionPoint>(&points_.at(position_++)).detach();
  }
  if (fetched != nullptr) *fetched = delivered;
  return delivered == count ? S_OK : S_FALSE;
}

HRESULT ConnectionPointEnumerator::Skip(ULONG count) noexcept {
  const std::size_t remaining = points_.size() - std::min(position_, points_.size());
  if (count > remaining) {
    position_ = points_.size();
    return S_FALSE;
  }
  position_ += count;
  return S_OK;
}

HRESULT ConnectionPointEnumerator::Reset() noexcept {
  position_ = 0;
  return S_OK;
}

HRESULT ConnectionPointEnumerator::Clone(IEnumConnectionPoints** copy) noexcept {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  return com::Guarded([&] { *copy = com::Make<ConnectionPointEnumerator>(points_, position_).detach(); });
}

}  // namespace zarvo::automation
