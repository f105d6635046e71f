#include "values.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <new>
#include <string>

#include "automation/oleauto.h"
#include "com/error.h"
#include "text/code_page.h"

namespace zarvo::ado {

using engine::DataType;
using engine::FieldValue;
using engine::ValueKind;

namespace {

// Widens the ASCII prefix of `text` into `out` (room for text.size()
// characters); answers how many bytes it consumed, stopping before the first
// byte that is not ASCII.
std::size_t WidenAscii(std::string_view text, char16_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(bytes) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < n && in[i] < 0x80; ++i) out[i] = in[i];
  return i;
}

}  // namespace

BSTR Utf8ToBstr(std::string_view text) {
  // Most database text is ASCII: widen it straight into the BSTR in one pass,
  // and only text with other characters takes the general decoder.
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (result == nullptr) throw std::bad_alloc();
  if (WidenAscii(text, result) == text.size()) return result;
  SysFreeString(result);
  std::u16string wide = text::Utf8ToWide(text);
  result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (result == nullptr) throw std::bad_alloc();
  return result;
}

BSTR WideToBstr(std::u16string_view text) {
  BSTR result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (result == nullptr) throw std::bad_alloc();
  return result;
}

namespace {

// Days from 1899-12-30 (the automation date's day 0) to the civil date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;  // days since 1970-01-01
}

double ToAutomationDate(const engine::Timestamp& t) {
  constexpr long long kEpochOffset = 25569;  // 1899-12-30 .. 1970-01-01
  double days = 0;
  if (t.year != 0 || t.month != 0 || t.day != 0) {
    days = static_cast<double>(DaysFromCivil(t.year, t.month, t.day) + kEpochOffset);
  }
  double fraction = (t.hour * 3600.0 + t.minute * 60.0 + t.second + t.nanosecond / 1e9) / 86400.0;
  // Automation dates before day 0 count the time of day away from zero.
  return days >= 0 ? days + fraction : days - fraction;
}

bool DecimalFromText(std::string_view text, DECIMAL* out) {
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = Utf8ToBstr(text);
  VARIANT target;
  VariantInit(&target);
  HRESULT hr = VariantChangeType(&target, &source, 0, VT_DECIMAL);
  VariantClear(&source);
  if (FAILED(hr)) return false;
  *out = target.decVal;
  return true;
}

}  // namespace

void ToVariant(const FieldValue& value, DataType type, VARIANT* out) {
  switch (value.kind) {
    case ValueKind::Null:
      out->vt = VT_NULL;
      return;
    case ValueKind::Int:
      if (type == DataType::Boolean) {
        out->vt = VT_BOOL;
        out->boolVal = value.as_int != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      } else if (type == DataType::SmallInt && value.as_int >= INT16_MIN && value.as_int <= INT16_MAX) {
        out->vt = VT_I2;
        out->iVal = static_cast<SHORT>(value.as_int);
      } else if (type != DataType::BigInt && value.as_int >= INT32_MIN && value.as_int <= INT32_MAX) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(value.as_int);
      } else {
        out->vt = VT_I8;
        out->llVal = value.as_int;
      }
      return;
    case ValueKind::Real:
      if (type == DataType::Single) {
        out->vt = VT_R4;
        out->fltVal = static_cast<float>(value.as_real);
      } else {
        out->vt = VT_R8;
        out->dblVal = value.as_real;
      }
      return;
    case ValueKind::Bool:
      out->vt = VT_BOOL;
      out->boolVal = value.as_bool ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case ValueKind::Text:
      out->bstrVal = Utf8ToBstr(value.text);
      out->vt = VT_BSTR;
      return;
    case ValueKind::WideText:
      out->bstrVal = WideToBstr(value.wide_text);
      out->vt = VT_BSTR;
      return;
    case ValueKind::Decimal: {
      DECIMAL decimal{};
      if (DecimalFromText(value.text, &decimal)) {
        out->decVal = decimal;  // overlays the whole VARIANT: set vt after
        out->vt = VT_DECIMAL;
      } else {
        out->bstrVal = Utf8ToBstr(value.text);
        out->vt = VT_BSTR;
      }
      return;
    }
    case ValueKind::Bytes: {
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(value.bytes.size()));
      if (array == nullptr) throw std::bad_alloc();
      if (!value.bytes.empty()) {
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        std::memcpy(data, value.bytes.data(), value.bytes.size());
        SafeArrayUnaccessData(array);
      }
      out->vt = VT_ARRAY | VT_UI1;
      out->parray = array;
      return;
    }
    case ValueKind::Time:
      out->vt = VT_DATE;
      out->date = ToAutomationDate(value.time);
      return;
  }
  out->vt = VT_NULL;
}

long ActualSizeOf(const FieldValue& value, DataType type) {
  switch (value.kind) {
    case ValueKind::Null:
      return 0;
    case ValueKind::Text:
    case ValueKind::Decimal:
      return static_cast<long>(value.text.size());
    case ValueKind::WideText:
      return static_cast<long>(value.wide_text.size() * sizeof(char16_t));
    case ValueKind::Bytes:
      return static_cast<long>(value.bytes.size());
    case ValueKind::Bool:
      return 2;
    case ValueKind::Int:
      return type == DataType::SmallInt ? 2 : type == DataType::BigInt ? 8 : type == DataType::Boolean ? 2 : 4;
    case ValueKind::Real:
      return type == DataType::Single ? 4 : 8;
    case ValueKind::Time:
      return 16;
  }
  return 0;
}

}  // namespace zarvo::ado
