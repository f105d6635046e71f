// Column values as automation values: the one copy a value needs on its
// way from the engine's buffer to the client.
#pragma once

#include <string_view>

#include "ado/engine/data_type.h"
#include "ado/engine/value.h"
#include "automation/types.h"

namespace zarvo::ado {

// Writes `value` of a column of type `type` into `out` (which the caller
// has cleared):
//   null -> VT_NULL; integers -> VT_I2 (SmallInt), VT_I4 (when it fits an
//   Integer/TinyInt column), else VT_I8; Boolean columns and boolean values
//   -> VT_BOOL; reals -> VT_R4 (Single) or VT_R8; text -> VT_BSTR; exact
//   numbers -> VT_DECIMAL when they fit, else their text as VT_BSTR; bytes ->
//   VT_ARRAY|VT_UI1; dates and times -> VT_DATE.
// Throws HResultError (E_OUTOFMEMORY) when an allocation fails.
void ToVariant(const engine::FieldValue& value, engine::DataType type, VARIANT* out);

// A new BSTR holding UTF-8 `text` as UTF-16. Throws std::bad_alloc.
BSTR Utf8ToBstr(std::string_view text);

// A new BSTR holding a copy of `text`. Throws std::bad_alloc.
BSTR WideToBstr(std::u16string_view text);

// Bytes a value occupies as the engine holds it (ActualSize): text and bytes
// their length, fixed-size values their width, null 0.
long ActualSizeOf(const engine::FieldValue& value, engine::DataType type);

}  // namespace zarvo::ado
