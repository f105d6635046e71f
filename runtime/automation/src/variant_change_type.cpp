// VariantChangeType(Ex): conversion between the automation types.
//
// Every numeric source is first read into a Number: an exact decimal
// (sign, magnitude, power of ten) for the integer types, BOOL, CY, DECIMAL
// and parsed text, or a binary double for R4, R8 and DATE. Each target then
// takes its value from that one form, with the platform's rules: rounding
// half to even, DISP_E_OVERFLOW outside the target's range,
// DISP_E_TYPEMISMATCH for a value the target cannot represent at all.
//
// Text is read and written in the invariant (US) form whatever the locale
// passed; see oleauto.h for the accepted and produced forms.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "automation/dispatch.h"
#include "automation/oleauto.h"
#include "date_text.h"
#include "variant_types.h"

namespace zarvo::automation::detail {
namespace {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

constexpr u128 Pow10(int n) {
  u128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}
constexpr int kMaxDigits = 38;  // 10^38 < 2^128

// A number read from a source VARIANT.
struct Number {
  bool is_double = false;
  double d = 0;
  // Exact form: (negative ? -1 : 1) * magnitude * 10^exponent.
  bool negative = false;
  u128 magnitude = 0;
  int exponent = 0;
  // Hexadecimal or octal text: a bit pattern, which a signed target of the
  // same width takes as two's complement ("&HFFFF" is -1 as an I2).
  bool bit_pattern = false;

  static Number Exact(i128 v) {
    Number n;
    n.negative = v < 0;
    n.magnitude = v < 0 ? static_cast<u128>(-(v + 1)) + 1 : static_cast<u128>(v);
    return n;
  }
  static Number Double(double v) {
    Number n;
    n.is_double = true;
    n.d = v;
    return n;
  }
};

// The exact form as text "[-]digits" with the decimal point placed by the
// exponent, trailing fractional zeros removed.
std::string ExactText(const Number& n) {
  std::string digits;
  u128 m = n.magnitude;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  std::string text;
  if (n.exponent >= 0) {
    text = digits;
    if (n.magnitude != 0) text.append(static_cast<std::size_t>(n.exponent), '0');
  } else {
    const std::size_t fraction = static_cast<std::size_t>(-n.exponent);
    if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
    text = digits.substr(0, digits.size() - fraction) + "." + digits.substr(digits.size() - fraction);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (n.negative && text != "0") text.insert(text.begin(), '-');
  return text;
}

// The nearest double; an exact value beyond the double range becomes an
// infinity (which every target then refuses as an overflow), one too small
// becomes zero.
double ToDouble(const Number& n) {
  if (n.is_double) return n.d;
  // Digits and a power of ten, no decimal point: strtod reads this the same
  // in every locale, and reports overflow as HUGE_VAL.
  std::string text = ExactText(Number{false, 0, false, n.magnitude, 0, false});
  text += "e" + std::to_string(n.exponent);
  const double v = std::strtod(text.c_str(), nullptr);
  return n.negative ? -v : v;
}

// The value rounded half to even to an integer, when within [lo, hi].
HRESULT ToInteger(const Number& n, i128 lo, i128 hi, i128* out) {
  if (n.is_double) {
    if (std::isnan(n.d)) return DISP_E_OVERFLOW;
    const long double r = std::nearbyint(static_cast<long double>(n.d));
    if (r < static_cast<long double>(lo) || r > static_cast<long double>(hi)) return DISP_E_OVERFLOW;
    *out = static_cast<i128>(r);
    return S_OK;
  }
  u128 m = n.magnitude;
  if (n.exponent > 0) {
    if (m != 0) {
      if (n.exponent > kMaxDigits) return DISP_E_OVERFLOW;
      const u128 scale = Pow10(n.exponent);
      if (m > std::numeric_limits<u128>::max() / scale) return DISP_E_OVERFLOW;
      m *= scale;
    }
  } else if (n.exponent < 0) {
    if (-n.exponent > kMaxDigits) {
      m = 0;  // below 10^38 * 10^-39: rounds to zero
    } else {
      const u128 scale = Pow10(-n.exponent);
      const u128 quotient = m / scale;
      const u128 remainder = m % scale;
      const u128 twice = remainder * 2;  // remainder < 10^38, no overflow
      m = quotient + ((twice > scale || (twice == scale && (quotient & 1) != 0)) ? 1 : 0);
    }
  }
  if (m > static_cast<u128>(std::numeric_limits<i128>::max())) return DISP_E_OVERFLOW;
  i128 v = n.negative ? -static_cast<i128>(m) : static_cast<i128>(m);
  if (n.bit_pattern && !n.negative && v > hi && lo < 0 && v <= hi * 2 + 1) v -= (hi + 1) * 2;
  if (v < lo || v > hi) return DISP_E_OVERFLOW;
  *out = v;
  return S_OK;
}

HRESULT ToCurrency(const Number& n, LONGLONG* out) {
  i128 v = 0;
  constexpr i128 lo = std::numeric_limits<LONGLONG>::min();
  constexpr i128 hi = std::numeric_limits<LONGLONG>::max();
  HRESULT hr;
  if (n.is_double) {
    hr = ToInteger(Number::Double(n.d * 10000.0), lo, hi, &v);
  } else {
    Number scaled = n;
    scaled.exponent += 4;
    scaled.bit_pattern = false;
    hr = ToInteger(scaled, lo, hi, &v);
  }
  if (SUCCEEDED(hr)) *out = static_cast<LONGLONG>(v);
  return hr;
}

std::optional<Number> ParseNumber(std::string_view text);

HRESULT ToDecimal(const Number& source, DECIMAL* out) {
  Number n = source;
  if (n.is_double) {
    if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
    // Fifteen significant digits: the precision a double reliably carries.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n.d, std::chars_format::scientific, 14);
    auto parsed = ParseNumber(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    if (ec != std::errc{} || !parsed) return DISP_E_OVERFLOW;
    n = *parsed;
  }
  constexpr u128 kLimit = static_cast<u128>(1) << 96;
  u128 m = n.magnitude;
  int scale = -n.exponent;
  // Drop trailing zeros of the fraction, then fit the scale and the 96-bit
  // magnitude, rounding half to even.
  while (scale > 0 && m % 10 == 0 && m != 0) {
    m /= 10;
    --scale;
  }
  if (m == 0) scale = 0;
  while (scale < 0) {
    if (m > (kLimit - 1) / 10) return DISP_E_OVERFLOW;
    m *= 10;
    ++scale;
  }
  while (scale > 28 || m >= kLimit) {
    if (scale == 0) return DISP_E_OVERFLOW;
    const u128 quotient = m / 10;
    const int digit = static_cast<int>(m % 10);
    m = quotient + ((digit > 5 || (digit == 5 && (quotient & 1) != 0)) ? 1 : 0);
    --scale;
  }
  std::memset(out, 0, sizeof *out);
  out->scale = static_cast<BYTE>(scale);
  out->sign = (n.negative && m != 0) ? DECIMAL_NEG : 0;
  out->Hi32 = static_cast<ULONG>(m >> 64);
  out->Lo64 = static_cast<ULONGLONG>(m);
  return S_OK;
}

// Text of a double: up to `precision` significant digits, exponent form
// ("1E+20", "1E-05") where the platform's general format uses it.
std::string DoubleText(double v, int precision) {
  if (v == 0) return "0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision);
  std::string text(buffer, ec == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

// --- Text input -----------------------------------------------------------

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The BSTR as 8-bit text when all of it is ASCII (nothing else can be part
// of a number, a date or a boolean word).
std::optional<std::string> AsciiOf(BSTR text) {
  std::string out;
  const UINT length = SysStringLen(text);
  out.reserve(length);
  for (UINT i = 0; i < length; ++i) {
    if (text[i] == 0 || text[i] > 0x7F) return std::nullopt;
    out.push_back(static_cast<char>(text[i]));
  }
  return out;
}

// [sign] digits (thousands commas allowed between digits) [. digits]
// [E|D [sign] digits], or &H hex / &O octal digits; blanks around.
std::optional<Number> ParseNumber(std::string_view text) {
  text = Trim(text);
  Number n;
  if (text.size() > 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h' || text[1] == 'O' || text[1] == 'o')) {
    const unsigned base = (text[1] == 'H' || text[1] == 'h') ? 16 : 8;
    u128 v = 0;
    for (char c : text.substr(2)) {
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      if (digit >= base) return std::nullopt;
      if (v > (std::numeric_limits<u128>::max() >> 4)) return std::nullopt;
      v = v * base + digit;
    }
    n.magnitude = v;
    n.bit_pattern = true;
    return n;
  }
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
  bool any_digit = false;
  int dropped = 0;  // digits beyond what the magnitude holds
  auto take = [&](char c, bool fraction) {
    any_digit = true;
    if (n.magnitude < Pow10(kMaxDigits - 1)) {
      n.magnitude = n.magnitude * 10 + static_cast<unsigned>(c - '0');
      if (fraction) --n.exponent;
    } else if (!fraction) {
      ++dropped;
    }
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      take(c, false);
    } else if (c == ',' && any_digit && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      // thousands separator
    } else {
      break;
    }
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') take(text[i++], true);
  }
  if (!any_digit) return std::nullopt;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    int exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      exponent = std::min(exponent * 10 + (text[i] - '0'), 100000);
      ++i;
    }
    n.exponent += negative_exponent ? -exponent : exponent;
  }
  if (i != text.size()) return std::nullopt;
  n.exponent += dropped;
  if (n.magnitude == 0) {
    n.exponent = 0;
    n.negative = false;
  }
  return n;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// --- Reading the source ---------------------------------------------------

bool IsIntegerType(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Reads a by-value numeric source (not BSTR) into a Number.
std::optional<Number> NumberOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return Number::Exact(0);
    case VT_I1: return Number::Exact(v.cVal);
    case VT_UI1: return Number::Exact(v.bVal);
    case VT_I2: return Number::Exact(v.iVal);
    case VT_UI2: return Number::Exact(v.uiVal);
    case VT_I4: return Number::Exact(v.lVal);
    case VT_UI4: return Number::Exact(v.ulVal);
    case VT_INT: return Number::Exact(v.intVal);
    case VT_UINT: return Number::Exact(v.uintVal);
    case VT_I8: return Number::Exact(v.llVal);
    case VT_UI8: return Number::Exact(v.ullVal);
    case VT_BOOL: return Number::Exact(v.boolVal != 0 ? -1 : 0);
    case VT_ERROR: return Number::Exact(v.scode);
    case VT_R4: return Number::Double(v.fltVal);
    case VT_R8: return Number::Double(v.dblVal);
    case VT_DATE: return Number::Double(v.date);
    case VT_CY: {
      Number n = Number::Exact(v.cyVal.int64);
      n.exponent = -4;
      return n;
    }
    case VT_DECIMAL: {
      Number n;
      n.magnitude = (static_cast<u128>(v.decVal.Hi32) << 64) | v.decVal.Lo64;
      n.negative = (v.decVal.sign & DECIMAL_NEG) != 0 && n.magnitude != 0;
      n.exponent = -static_cast<int>(v.decVal.scale);
      return n;
    }
    default:
      return std::nullopt;
  }
}

// --- Writing the target -----------------------------------------------------

HRESULT SetText(const std::string& text, VARIANT* out) {
  std::u16string wide(text.begin(), text.end());
  BSTR value = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (value == nullptr) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  out->bstrVal = value;
  return S_OK;
}

HRESULT SetInteger(const Number& n, VARTYPE vt, VARIANT* out) {
  i128 lo = 0;
  i128 hi = 0;
  switch (vt) {
    case VT_I1: lo = INT8_MIN; hi = INT8_MAX; break;
    case VT_UI1: hi = UINT8_MAX; break;
    case VT_I2: lo = INT16_MIN; hi = INT16_MAX; break;
    case VT_UI2: hi = UINT16_MAX; break;
    case VT_I4: case VT_INT: lo = INT32_MIN; hi = INT32_MAX; break;
    case VT_UI4: case VT_UINT: hi = UINT32_MAX; break;
    case VT_I8: lo = INT64_MIN; hi = INT64_MAX; break;
    case VT_UI8: hi = UINT64_MAX; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  i128 v = 0;
  const HRESULT hr = ToInteger(n, lo, hi, &v);
  if (FAILED(hr)) return hr;
  out->vt = vt;
  switch (vt) {
    case VT_I1: out->cVal = static_cast<CHAR>(v); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(v); break;
    case VT_I2: out->iVal = static_cast<SHORT>(v); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(v); break;
    case VT_I4: out->lVal = static_cast<LONG>(v); break;
    case VT_INT: out->intVal = static_cast<INT>(v); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(v); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(v); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(v); break;
    case VT_UI8: out->ullVal = static_cast<ULONGLONG>(v); break;
    default: break;
  }
  return S_OK;
}

// Converts a Number read from a source of type `from` to `vt`.
HRESULT FromNumber(const Number& n, VARTYPE from, USHORT flags, VARTYPE vt, VARIANT* out) {
  switch (vt) {
    case VT_BOOL:
      out->vt = VT_BOOL;
      out->boolVal = (n.is_double ? n.d != 0 : n.magnitude != 0) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case VT_R4: {
      const double d = ToDouble(n);
      if ((std::isfinite(d) || !n.is_double) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(d);
      return S_OK;
    }
    case VT_R8: {
      const double d = ToDouble(n);
      if (std::isinf(d) && !n.is_double) return DISP_E_OVERFLOW;
      out->vt = VT_R8;
      out->dblVal = d;
      return S_OK;
    }
    case VT_DATE: {
      const double d = ToDouble(n);
      if (!IsValidDate(d)) return DISP_E_OVERFLOW;
      out->vt = VT_DATE;
      out->date = d;
      return S_OK;
    }
    case VT_CY: {
      LONGLONG v = 0;
      const HRESULT hr = ToCurrency(n, &v);
      if (FAILED(hr)) return hr;
      out->vt = VT_CY;
      out->cyVal.int64 = v;
      return S_OK;
    }
    case VT_DECIMAL: {
      DECIMAL v;
      const HRESULT hr = ToDecimal(n, &v);
      if (FAILED(hr)) return hr;
      out->decVal = v;
      out->vt = VT_DECIMAL;
      return S_OK;
    }
    case VT_BSTR:
      switch (from) {
        case VT_EMPTY: return SetText("", out);
        case VT_BOOL:
          if ((flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0) {
            return SetText(n.magnitude != 0 ? "True" : "False", out);
          }
          return SetText(n.magnitude != 0 ? "-1" : "0", out);
        case VT_R4: return SetText(DoubleText(n.d, 7), out);
        case VT_R8: return SetText(DoubleText(n.d, 15), out);
        case VT_DATE: {
          std::string text;
          if (!DateToText(n.d, &text)) return DISP_E_OVERFLOW;
          return SetText(text, out);
        }
        case VT_ERROR: return DISP_E_TYPEMISMATCH;
        default: return SetText(ExactText(n), out);
      }
    case VT_ERROR: {
      if (!IsIntegerType(from) && from != VT_ERROR) return DISP_E_TYPEMISMATCH;
      i128 v = 0;
      if (FAILED(ToInteger(n, INT32_MIN, UINT32_MAX, &v))) return DISP_E_OVERFLOW;
      out->vt = VT_ERROR;
      out->scode = static_cast<SCODE>(static_cast<ULONG>(v));
      return S_OK;
    }
    default:
      if (!IsIntegerType(vt)) return DISP_E_TYPEMISMATCH;
      // The platform converts a boolean to an unsigned type as its bit
      // pattern: True is all ones.
      if (from == VT_BOOL && (vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8)) {
        Number bits = n;
        bits.negative = false;
        if (n.magnitude != 0) {
          bits.magnitude = vt == VT_UI1 ? 0xFF : vt == VT_UI2 ? 0xFFFF : vt == VT_UI8 ? UINT64_MAX : UINT32_MAX;
        }
        return SetInteger(bits, vt, out);
      }
      return SetInteger(n, vt, out);
  }
}

bool IsValidTargetType(VARTYPE vt) {
  if ((vt & VT_BYREF) != 0 || (vt & VT_ARRAY) != 0) return IsValidVariantType(vt);
  return vt == VT_EMPTY || vt == VT_NULL || IsValidVariantType(vt);
}

HRESULT Convert(const VARIANT& original, USHORT flags, VARTYPE vt, VARIANT* out, int depth);

// The value of an object: its DISPID_VALUE property, converted on.
HRESULT ConvertObjectValue(IDispatch* object, USHORT flags, VARTYPE vt, VARIANT* out, int depth) {
  if (object == nullptr || (flags & VARIANT_NOVALUEPROP) != 0 || depth > 8) return DISP_E_TYPEMISMATCH;
  DISPPARAMS no_arguments{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  EXCEPINFO exception{};
  const HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &no_arguments,
                                    &value, &exception, nullptr);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  if (FAILED(hr)) {
    VariantClear(&value);
    return (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME) ? DISP_E_TYPEMISMATCH : hr;
  }
  const HRESULT converted = Convert(value, flags, vt, out, depth + 1);
  VariantClear(&value);
  return converted;
}

HRESULT Convert(const VARIANT& original, USHORT flags, VARTYPE vt, VARIANT* out, int depth) {
  if (original.vt == vt) return VariantCopy(out, &original);
  if ((vt & (VT_BYREF | VT_ARRAY)) != 0) return DISP_E_TYPEMISMATCH;
  VARIANT source;
  HRESULT hr = Dereference(original, &source);
  if (FAILED(hr)) return hr;
  if ((source.vt & VT_ARRAY) != 0) return DISP_E_TYPEMISMATCH;
  if (source.vt == vt) return VariantCopy(out, &source);
  if (vt == VT_EMPTY) return S_OK;  // any value converts to Empty

  switch (source.vt) {
    case VT_NULL:
      return DISP_E_TYPEMISMATCH;
    case VT_DISPATCH:
      if (vt == VT_UNKNOWN) {
        if (source.pdispVal == nullptr) {
          out->vt = VT_UNKNOWN;
          out->punkVal = nullptr;
          return S_OK;
        }
        hr = source.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&out->punkVal));
        if (SUCCEEDED(hr)) out->vt = VT_UNKNOWN;
        return hr;
      }
      return ConvertObjectValue(source.pdispVal, flags, vt, out, depth);
    case VT_UNKNOWN: {
      if (source.punkVal == nullptr) {
        if (vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        out->vt = VT_DISPATCH;
        out->pdispVal = nullptr;
        return S_OK;
      }
      IDispatch* object = nullptr;
      hr = source.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
      if (vt == VT_DISPATCH) {
        if (FAILED(hr)) return E_NOINTERFACE;
        out->vt = VT_DISPATCH;
        out->pdispVal = object;
        return S_OK;
      }
      if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
      hr = ConvertObjectValue(object, flags, vt, out, depth);
      object->Release();
      return hr;
    }
    case VT_BSTR: {
      if (vt == VT_NULL || vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
      const std::optional<std::string> text = AsciiOf(source.bstrVal);
      if (!text) return DISP_E_TYPEMISMATCH;
      if (vt == VT_DATE) {
        double date = 0;
        if (!TextToDate(*text, &date)) return DISP_E_TYPEMISMATCH;
        out->vt = VT_DATE;
        out->date = date;
        return S_OK;
      }
      if (vt == VT_BOOL) {
        const std::string_view word = Trim(*text);
        if (EqualsIgnoringCase(word, "True") || EqualsIgnoringCase(word, "False")) {
          out->vt = VT_BOOL;
          out->boolVal = EqualsIgnoringCase(word, "True") ? VARIANT_TRUE : VARIANT_FALSE;
          return S_OK;
        }
      }
      const std::optional<Number> number = ParseNumber(*text);
      if (!number) return DISP_E_TYPEMISMATCH;
      return FromNumber(*number, VT_BSTR, flags, vt, out);
    }
    default: {
      if (vt == VT_NULL) return source.vt == VT_EMPTY ? (out->vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
      if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (source.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out->vt = vt;
        out->punkVal = nullptr;
        return S_OK;
      }
      const std::optional<Number> number = NumberOf(source);
      if (!number) return DISP_E_BADVARTYPE;
      if (source.vt == VT_ERROR && !IsIntegerType(vt)) return DISP_E_TYPEMISMATCH;
      if (source.vt == VT_EMPTY && vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
      return FromNumber(*number, source.vt, flags, vt, out);
    }
  }
}

}  // namespace
}  // namespace zarvo::automation::detail

extern "C" {

ZARVO_EXPORT HRESULT VariantChangeTypeEx(VARIANTARG* target, const VARIANTARG* source, LCID lcid, USHORT flags,
                                         VARTYPE vt) {
  using namespace zarvo::automation::detail;
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsValidVariantType(source->vt) || !IsValidTargetType(vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = Convert(*source, flags, vt, &result, 0);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // The result owns its own copy, so clearing the target is safe also
  // when it is the source.
  return ReplaceWith(target, &result);
}

ZARVO_EXPORT HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(target, source, LOCALE_USER_DEFAULT, flags, vt);
}

}  // extern "C"
