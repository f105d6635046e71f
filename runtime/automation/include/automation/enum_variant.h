// IEnumVARIANT: how a collection hands its items to `For Each`. A client
// calls the collection's _NewEnum (DISPID_NEWENUM), asks the answer for
// IEnumVARIANT and calls Next until it answers S_FALSE.
#pragma once

#include <vector>

#include "automation/types.h"
#include "automation/variant.h"
#include "com/com_ptr.h"
#include "com/unknown.h"

inline constexpr IID IID_IEnumVARIANT = zarvo::com::ParseGuid("{00020404-0000-0000-C000-000000000046}");

struct IEnumVARIANT : IUnknown {
  // Copies up to `count` items from the current position into `items`
  // (which the caller owns and clears), moving past them. S_OK when `count`
  // were copied, S_FALSE when fewer were left; `*fetched` (may be null only
  // when `count` is 1) receives how many. On failure nothing is copied and
  // the position does not move.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  // Moves past `count` items: S_OK, or S_FALSE when fewer were left (the
  // position is then the end).
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  // Back to the first item.
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  // A new enumerator over the same items at the same position, moving on
  // its own from then on.
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) = 0;
};
using LPENUMVARIANT = IEnumVARIANT*;

ZARVO_INTERFACE(IEnumVARIANT, IUnknown, IID_IEnumVARIANT);

namespace zarvo::automation {

// An enumerator over `items` as they are now (a snapshot: later changes to
// the collection do not show). It holds `owner` (the collection; may be null)
// until it and every clone are released, so the items' container outlives
// the loop. Throws std::bad_alloc.
ZARVO_EXPORT com::ComPtr<IEnumVARIANT> MakeVariantEnumerator(std::vector<Variant> items,
                                                            com::ComPtr<IUnknown> owner = nullptr);

}  // namespace zarvo::automation
