// The platform's automation calls for BSTR, VARIANT and SAFEARRAY, with C
// linkage and the platform's documented behaviour and error codes.
#pragma once

#include "automation/types.h"

extern "C" {

// BSTR. The allocators return null only when out of memory; SysFreeString
// and the length functions accept null (length 0).
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);       // text may be null: uninitialised content
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byte_length);     // bytes may be null
INT SysReAllocString(BSTR* target, const OLECHAR* text);        // TRUE on success
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

// VARIANT. VariantClear frees strings, releases interfaces and destroys
// arrays (not what a VT_BYREF value points at); DISP_E_BADVARTYPE for types
// a VARIANT cannot hold. VariantCopy clears the target, then copies deeply
// (strings, arrays) or adds a reference; VariantCopyInd copies the value a
// reference points at.
void VariantInit(VARIANTARG* v);
HRESULT VariantClear(VARIANTARG* v);
HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source);
HRESULT VariantCopyInd(VARIANT* target, const VARIANTARG* source);

// VariantChangeType(Ex): `source` converted to `vt` into `target` (which is
// cleared first; target == source converts in place). On failure the target
// is left as it was. Rules:
// - Floating point, DATE, CY, DECIMAL and text to an integer type round half
//   to even; outside the target's range: DISP_E_OVERFLOW (also R8 -> R4,
//   values -> CY/DECIMAL, numbers -> DATE outside 0100-01-01..9999-12-31).
// - BOOL reads as -1 / 0 (to an unsigned type as all ones / 0); any non-zero
//   number converts to VARIANT_TRUE.
// - EMPTY reads as 0, "" or False; NULL converts only to NULL or EMPTY
//   (else DISP_E_TYPEMISMATCH); any value converts to EMPTY.
// - ERROR converts to and from the integer types only.
// - DISPATCH (and UNKNOWN answering IDispatch) to a value type reads the
//   object's DISPID_VALUE property and converts that, unless
//   VARIANT_NOVALUEPROP; DISPATCH -> UNKNOWN and UNKNOWN -> DISPATCH query
//   the interface (E_NOINTERFACE when it is not there).
// - By-reference sources are read through; VT_BYREF / VT_ARRAY targets only
//   from the very same type.
// - Unknown types: DISP_E_BADVARTYPE.
// Text is invariant (US) whatever `lcid` says:
// - Text to number: blanks around, sign, digits with optional thousands
//   commas, ".", exponent E/D; "&H" hexadecimal and "&O" octal read as bit
//   patterns ("&HFFFF" is -1 as an I2). Text to BOOL also takes "True" /
//   "False" in any case. Anything else: DISP_E_TYPEMISMATCH.
// - Number to text: integers in decimal; R8 with up to 15 and R4 with up to
//   7 significant digits, exponent form where the general format uses it
//   ("1.5", "1E+20", "1E-05"); CY and DECIMAL exactly, trailing zeros
//   removed. BOOL gives "True" / "False" with VARIANT_ALPHABOOL or
//   VARIANT_LOCALBOOL, else "-1" / "0".
// - DATE text is ISO-ordered: "YYYY-MM-DD", "HH:MM:SS" (day 0) or
//   "YYYY-MM-DD HH:MM:SS"; input also accepts "T" as separator and "HH:MM".
HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* target, const VARIANTARG* source, LCID lcid, USHORT flags, VARTYPE vt);

// SAFEARRAY (of VARIANT, BSTR, interfaces and the scalar types). Bounds are
// given dimension 1 first and stored rightmost dimension first; element
// indices list dimension 1 first; the first index varies fastest in memory.
// Out-of-range indices give DISP_E_BADINDEX, null arguments E_INVALIDARG,
// destroying a locked array DISP_E_ARRAYISLOCKED. SafeArrayGetElement
// overwrites its destination without clearing it. SafeArrayPutElement takes
// a BSTR or interface pointer itself, other types by address. A descriptor
// the caller built itself (FADF_AUTO, FADF_STATIC or FADF_EMBEDDED, or
// without FADF_HAVEVARTYPE) may be read, copied and destroyed: destroying
// releases its elements but frees none of its memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lower_bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upper_bound);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element);
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);   // copies out (VariantCopy, SysAllocString, AddRef)
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);   // copies in
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);

}  // extern "C"
