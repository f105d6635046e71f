// How the system's classes hand property values across their interfaces:
// text as BSTR (null and empty are the same value), and a VARIANT kept by
// value.
#pragma once

#include <string>

#include "automation/bstr.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "com/error.h"

namespace zarvo::server {

// The text a BSTR argument carries (a null BSTR is the empty text);
// embedded NULs are kept.
inline std::u16string TextOf(BSTR value) {
  return std::u16string(value == nullptr ? u"" : value, SysStringLen(value));
}

// A new BSTR for an [out] result; the caller frees it.
inline BSTR NewText(const std::u16string& text) { return automation::Bstr(text).release(); }

// A copy of what `value` holds, references followed: a late-bound caller may
// pass a reference to its own variable, which does not outlive the call.
inline automation::Variant KeptCopy(const VARIANT& value) {
  automation::Variant copy;
  com::ThrowIfFailed(VariantCopyInd(copy.ptr(), &value));
  return copy;
}

}  // namespace zarvo::server
