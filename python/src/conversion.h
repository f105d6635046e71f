// Values between Python and VARIANT, both ways.
//
//   VARIANT                      Python
//   EMPTY, NULL                  None (None becomes NULL)
//   BOOL                         bool
//   I1..I8, UI1..UI8, INT, UINT  int (an int becomes I4 when it fits, else I8)
//   R4, R8                       float
//   BSTR                         str (UTF-16 surrogates kept as they are)
//   DATE                         datetime.datetime (naive; date and time become DATE too)
//   CY, DECIMAL                  decimal.Decimal (a Decimal becomes DECIMAL)
//   ERROR                        int (the code)
//   DISPATCH, UNKNOWN            zarvo.AutomationObject, or None for a null reference
//   ARRAY of UI1, one dimension  bytes (bytes, bytearray and memoryview become one)
//   other ARRAYs                 nested tuples in the array's own dimension order:
//                                element [i][j] is the array's (i, j), so a
//                                recordset's rows read as one tuple per field
//   (tuple and list become a one-dimensional ARRAY of VARIANT)
//   BYREF                        the value referred to
#pragma once

#include <pybind11/pybind11.h>

#include "automation/types.h"
#include "automation/variant.h"

namespace zarvo::python {

// The Python value of `value`; `value` is only read. Throws ComFailure for
// types Python has no value for (VT_RECORD, VT_VOID ...).
pybind11::object ToPython(const VARIANT& value);

// `object` as a VARIANT. Throws pybind11::type_error for objects that have
// no automation value, pybind11::value_error for numbers out of range.
automation::Variant FromPython(pybind11::handle object);

// Stores `object` where the by-reference argument `reference` points, in
// the type the reference has (the old value released). Throws ComFailure
// when the value does not convert to that type.
void AssignThroughReference(const VARIANT& reference, pybind11::handle object);

// UTF-16 text to a Python str and back (surrogates passed through).
pybind11::str TextToPython(const char16_t* text, std::size_t length);
std::u16string TextFromPython(pybind11::handle text);

}  // namespace zarvo::python
