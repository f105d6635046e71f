// Helpers shared by the VARIANT and SAFEARRAY units of this library.
#pragma once

#include "automation/types.h"
#include "base/hresult.h"

namespace zarvo::automation::detail {

// True for the types a VARIANT may hold: the base types (with VT_BYREF or
// VT_ARRAY where the platform allows them), VT_VARIANT only by reference or
// as an array element type. VT_RECORD is not supported here.
bool IsValidVariantType(VARTYPE vt);

// The by-value view of `source`: itself when not a reference, else the value
// it refers to (following a reference to a VARIANT, which may refer on to a
// value once more). The view borrows: it owns nothing and must not be
// cleared. E_INVALIDARG for a null reference or a reference to a reference
// to a VARIANT.
HRESULT Dereference(const VARIANT& source, VARIANT* view);

// Clears `target` and moves `owned` into it. When the clear fails, `owned`
// is cleared instead and the target keeps its value.
HRESULT ReplaceWith(VARIANT* target, VARIANT* owned);

}  // namespace zarvo::automation::detail
