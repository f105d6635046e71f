// One column value of the current row, as a view into the engine's buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ado/engine/export.h"

namespace zarvo::ado::engine {

// Calendar date and time of day as the engine stored them, without time-zone
// conversion. Dates carry a zero time; times carry a zero date.
struct Timestamp {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

enum class ValueKind {
  Null,
  Int,       // integer (as_int)
  Real,      // floating point (as_real)
  Bool,      // boolean (as_bool)
  Text,      // UTF-8 text (text)
  WideText,  // UTF-16 text (wide_text)
  Decimal,   // exact number as its decimal text, e.g. "-12.50" (text)
  Bytes,     // binary (bytes)
  Time,      // date and/or time (time)
};

// A tagged view of one value. Text and bytes point into the cursor's or the
// engine's buffers: the view is valid until the cursor moves or closes, so a
// caller copies what it keeps (the component copies straight into its own
// string or array type, which is the one copy a value needs).
// Only the member that `kind` names holds a value (a cursor builds one of
// these for every value it hands out, so it stays small).
struct FieldValue {
  ValueKind kind = ValueKind::Null;
  union {
    std::int64_t as_int;
    double as_real;
    bool as_bool;
    std::string_view text;  // Text and Decimal
    std::u16string_view wide_text;
    std::span<const std::byte> bytes;
    Timestamp time;
  };

  constexpr FieldValue() noexcept : as_int(0) {}

  bool is_null() const { return kind == ValueKind::Null; }

  static FieldValue Null() { return {}; }
  static FieldValue Int(std::int64_t v) { FieldValue f; f.kind = ValueKind::Int; f.as_int = v; return f; }
  static FieldValue Real(double v) { FieldValue f; f.kind = ValueKind::Real; f.as_real = v; return f; }
  static FieldValue Bool(bool v) { FieldValue f; f.kind = ValueKind::Bool; f.as_bool = v; return f; }
  static FieldValue Text(std::string_view v) { FieldValue f; f.kind = ValueKind::Text; f.text = v; return f; }
  static FieldValue Wide(std::u16string_view v) { FieldValue f; f.kind = ValueKind::WideText; f.wide_text = v; return f; }
  static FieldValue DecimalText(std::string_view v) { FieldValue f; f.kind = ValueKind::Decimal; f.text = v; return f; }
  static FieldValue Bytes(std::span<const std::byte> v) { FieldValue f; f.kind = ValueKind::Bytes; f.bytes = v; return f; }
  static FieldValue Time(const Timestamp& v) { FieldValue f; f.kind = ValueKind::Time; f.time = v; return f; }
};

// The value's text as UTF-16 whatever its text kind (Text, WideText, Decimal);
// empty for other kinds.
ZARVO_ENGINE_EXPORT std::u16string TextAsUtf16(const FieldValue& value);
// The value's text as UTF-8 whatever its text kind; empty for other kinds.
ZARVO_ENGINE_EXPORT std::string TextAsUtf8(const FieldValue& value);

}  // namespace zarvo::ado::engine
