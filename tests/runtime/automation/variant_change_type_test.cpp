#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "automation/oleauto.h"
#include "automation/variant.h"
#include "value_object.h"

namespace {

using zarvo::automation::Variant;
using zarvo::com::Make;
using zarvo::testing::ValueObject;

// Builders for the table.
Variant Of(VARTYPE vt, auto setter) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  setter(v);
  Variant result;
  result.attach(v);
  return result;
}
Variant Empty() { return Variant(); }
Variant Null() { return Of(VT_NULL, [](VARIANT&) {}); }
Variant I1(signed char x) { return Of(VT_I1, [=](VARIANT& v) { v.cVal = static_cast<CHAR>(x); }); }
Variant UI1(BYTE x) { return Of(VT_UI1, [=](VARIANT& v) { v.bVal = x; }); }
Variant I2(SHORT x) { return Of(VT_I2, [=](VARIANT& v) { v.iVal = x; }); }
Variant UI2(USHORT x) { return Of(VT_UI2, [=](VARIANT& v) { v.uiVal = x; }); }
Variant I4(LONG x) { return Variant(x); }
Variant UI4(ULONG x) { return Of(VT_UI4, [=](VARIANT& v) { v.ulVal = x; }); }
Variant Int(INT x) { return Of(VT_INT, [=](VARIANT& v) { v.intVal = x; }); }
Variant UInt(UINT x) { return Of(VT_UINT, [=](VARIANT& v) { v.uintVal = x; }); }
Variant I8(LONGLONG x) { return Of(VT_I8, [=](VARIANT& v) { v.llVal = x; }); }
Variant UI8(ULONGLONG x) { return Of(VT_UI8, [=](VARIANT& v) { v.ullVal = x; }); }
Variant R4(float x) { return Of(VT_R4, [=](VARIANT& v) { v.fltVal = x; }); }
Variant R8(double x) { return Of(VT_R8, [=](VARIANT& v) { v.dblVal = x; }); }
Variant Cy(LONGLONG scaled) { return Of(VT_CY, [=](VARIANT& v) { v.cyVal.int64 = scaled; }); }
Variant Date(double x) { return Of(VT_DATE, [=](VARIANT& v) { v.date = x; }); }
Variant Bool(bool x) { return Variant(x); }
Variant Error(SCODE x) { return Of(VT_ERROR, [=](VARIANT& v) { v.scode = x; }); }
Variant Str(std::u16string_view s) { return Variant(s); }
Variant Dec(bool negative, BYTE scale, ULONGLONG lo, ULONG hi = 0) {
  VARIANT v;
  VariantInit(&v);
  v.decVal.Lo64 = lo;
  v.decVal.Hi32 = hi;
  v.decVal.scale = scale;
  v.decVal.sign = negative ? DECIMAL_NEG : 0;
  v.vt = VT_DECIMAL;
  Variant result;
  result.attach(v);
  return result;
}

std::string Describe(const VARIANT& v) {
  std::string text = "vt=" + std::to_string(v.vt) + " ";
  switch (v.vt) {
    case VT_I1: return text + std::to_string(v.cVal);
    case VT_UI1: return text + std::to_string(v.bVal);
    case VT_I2: return text + std::to_string(v.iVal);
    case VT_UI2: return text + std::to_string(v.uiVal);
    case VT_I4: case VT_INT: return text + std::to_string(v.lVal);
    case VT_UI4: case VT_UINT: return text + std::to_string(v.ulVal);
    case VT_I8: return text + std::to_string(v.llVal);
    case VT_UI8: return text + std::to_string(v.ullVal);
    case VT_R4: return text + std::to_string(v.fltVal);
    case VT_R8: case VT_DATE: return text + std::to_string(v.dblVal);
    case VT_CY: return text + std::to_string(v.cyVal.int64);
    case VT_BOOL: return text + std::to_string(v.boolVal);
    case VT_ERROR: return text + std::to_string(v.scode);
    case VT_DECIMAL:
      return text + (v.decVal.sign ? "-" : "") + std::to_string(v.decVal.Hi32) + ":" + std::to_string(v.decVal.Lo64) +
             "e-" + std::to_string(v.decVal.scale);
    case VT_BSTR: {
      std::string s = "\"";
      for (UINT i = 0; i < SysStringLen(v.bstrVal); ++i) s += static_cast<char>(v.bstrVal[i]);
      return text + s + "\"";
    }
    default: return text;
  }
}

bool Same(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_I1: case VT_UI1: return a.bVal == b.bVal;
    case VT_I2: case VT_UI2: case VT_BOOL: return a.iVal == b.iVal;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return a.lVal == b.lVal;
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_R8: case VT_DATE: return a.dblVal == b.dblVal || std::fabs(a.dblVal - b.dblVal) < 1e-9;
    case VT_I8: case VT_UI8: case VT_CY: return a.llVal == b.llVal;
    case VT_DECIMAL:
      return a.decVal.Lo64 == b.decVal.Lo64 && a.decVal.Hi32 == b.decVal.Hi32 && a.decVal.scale == b.decVal.scale &&
             a.decVal.sign == b.decVal.sign;
    case VT_BSTR:
      return SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
             std::memcmp(a.bstrVal == nullptr ? u"" : a.bstrVal, b.bstrVal == nullptr ? u"" : b.bstrVal,
                         SysStringByteLen(a.bstrVal)) == 0;
    default: return false;
  }
}

struct Case {
  const char* name;
  Variant source;
  VARTYPE vt;
  HRESULT expected_hr;
  Variant expected;  // ignored when expected_hr fails
  USHORT flags = 0;
};

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Variant result;
    const HRESULT hr = VariantChangeType(result.ptr(), c.source.ptr(), c.flags, c.vt);
    EXPECT_EQ(hr, c.expected_hr) << "source " << Describe(c.source.get()) << " to vt " << c.vt;
    if (SUCCEEDED(hr) && SUCCEEDED(c.expected_hr)) {
      EXPECT_TRUE(Same(result.get(), c.expected.get()))
          << "got " << Describe(result.get()) << ", expected " << Describe(c.expected.get());
    }
    if (FAILED(hr)) {
      EXPECT_EQ(result.vt(), VT_EMPTY) << "a failed conversion leaves the target as it was";
    }
  }
}

TEST(VariantChangeType, FloatingPointToIntegerRoundsHalfToEven) {
  RunTable({
      {"2.5 -> 2", R8(2.5), VT_I4, S_OK, I4(2)},
      {"3.5 -> 4", R8(3.5), VT_I4, S_OK, I4(4)},
      {"-2.5 -> -2", R8(-2.5), VT_I4, S_OK, I4(-2)},
      {"-3.5 -> -4", R8(-3.5), VT_I2, S_OK, I2(-4)},
      {"2.6 -> 3", R8(2.6), VT_I4, S_OK, I4(3)},
      {"0.5 -> 0", R4(0.5f), VT_UI1, S_OK, UI1(0)},
      {"1.5 -> 2", R4(1.5f), VT_I8, S_OK, I8(2)},
      {"255.4 -> UI1 255", R8(255.4), VT_UI1, S_OK, UI1(255)},
      {"255.5 -> UI1 overflows", R8(255.5), VT_UI1, DISP_E_OVERFLOW, {}},
      {"-0.4 -> UI1 0", R8(-0.4), VT_UI1, S_OK, UI1(0)},
      {"-0.6 -> UI1 overflows", R8(-0.6), VT_UI1, DISP_E_OVERFLOW, {}},
      {"32767.5 -> I2 overflows", R8(32767.5), VT_I2, DISP_E_OVERFLOW, {}},
      {"date 1.75 -> 2", Date(1.75), VT_I4, S_OK, I4(2)},
      {"1e300 -> I8 overflows", R8(1e300), VT_I8, DISP_E_OVERFLOW, {}},
      {"NaN -> I4 overflows", R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, {}},
      {"currency 2.5 -> 2", Cy(25000), VT_I4, S_OK, I4(2)},
      {"currency 3.5 -> 4", Cy(35000), VT_I4, S_OK, I4(4)},
      {"currency -1.5 -> -2", Cy(-15000), VT_I4, S_OK, I4(-2)},
      {"decimal 12.5 -> 12", Dec(false, 1, 125), VT_I4, S_OK, I4(12)},
      {"decimal -13.5 -> -14", Dec(true, 1, 135), VT_I4, S_OK, I4(-14)},
  });
}

TEST(VariantChangeType, IntegerRangesOverflow) {
  RunTable({
      {"I4 70000 -> I2", I4(70000), VT_I2, DISP_E_OVERFLOW, {}},
      {"I4 -1 -> UI4", I4(-1), VT_UI4, DISP_E_OVERFLOW, {}},
      {"I4 -128 -> I1", I4(-128), VT_I1, S_OK, I1(-128)},
      {"I4 128 -> I1", I4(128), VT_I1, DISP_E_OVERFLOW, {}},
      {"UI4 max -> I4", UI4(0xFFFFFFFFu), VT_I4, DISP_E_OVERFLOW, {}},
      {"UI4 max -> I8", UI4(0xFFFFFFFFu), VT_I8, S_OK, I8(0xFFFFFFFFll)},
      {"UI8 max -> I8", UI8(~0ull), VT_I8, DISP_E_OVERFLOW, {}},
      {"I8 min -> I8 via R8", I8(INT64_MIN), VT_R8, S_OK, R8(-9223372036854775808.0)},
      {"I8 max -> UI8", I8(INT64_MAX), VT_UI8, S_OK, UI8(INT64_MAX)},
      {"I2 -> INT", I2(-7), VT_INT, S_OK, Int(-7)},
      {"UINT -> UI2", UInt(65535), VT_UI2, S_OK, UI2(65535)},
      {"UI2 -> I2 overflows", UI2(40000), VT_I2, DISP_E_OVERFLOW, {}},
      {"I1 -> UI1 overflows", I1(-1), VT_UI1, DISP_E_OVERFLOW, {}},
      {"R8 -> R4 overflows", R8(1e300), VT_R4, DISP_E_OVERFLOW, {}},
      {"R8 -> R4", R8(0.5), VT_R4, S_OK, R4(0.5f)},
      {"I8 -> CY overflows", I8(INT64_MAX), VT_CY, DISP_E_OVERFLOW, {}},
      {"I4 -> CY", I4(-3), VT_CY, S_OK, Cy(-30000)},
      {"R8 -> CY", R8(-1.5), VT_CY, S_OK, Cy(-15000)},
  });
}

TEST(VariantChangeType, BooleansAreMinusOneOrZeroAndAnyNonZeroIsTrue) {
  RunTable({
      {"true -> I4", Bool(true), VT_I4, S_OK, I4(-1)},
      {"false -> I4", Bool(false), VT_I4, S_OK, I4(0)},
      {"true -> R8", Bool(true), VT_R8, S_OK, R8(-1)},
      {"true -> I1", Bool(true), VT_I1, S_OK, I1(-1)},
      {"true -> UI1 is all ones", Bool(true), VT_UI1, S_OK, UI1(255)},
      {"true -> UI2 is all ones", Bool(true), VT_UI2, S_OK, UI2(65535)},
      {"false -> UI4", Bool(false), VT_UI4, S_OK, UI4(0)},
      {"true -> CY", Bool(true), VT_CY, S_OK, Cy(-10000)},
      {"I4 2 -> true", I4(2), VT_BOOL, S_OK, Bool(true)},
      {"I4 0 -> false", I4(0), VT_BOOL, S_OK, Bool(false)},
      {"R8 0.1 -> true", R8(0.1), VT_BOOL, S_OK, Bool(true)},
      {"CY 0 -> false", Cy(0), VT_BOOL, S_OK, Bool(false)},
      {"true -> BSTR -1", Bool(true), VT_BSTR, S_OK, Str(u"-1")},
      {"false -> BSTR 0", Bool(false), VT_BSTR, S_OK, Str(u"0")},
      {"true -> BSTR True (alpha)", Bool(true), VT_BSTR, S_OK, Str(u"True"), VARIANT_ALPHABOOL},
      {"false -> BSTR False (local)", Bool(false), VT_BSTR, S_OK, Str(u"False"), VARIANT_LOCALBOOL},
      {"BSTR True", Str(u"True"), VT_BOOL, S_OK, Bool(true)},
      {"BSTR false in any case, blanks around", Str(u"  fALSe "), VT_BOOL, S_OK, Bool(false)},
      {"BSTR number 5 -> true", Str(u"5"), VT_BOOL, S_OK, Bool(true)},
      {"BSTR 0 -> false", Str(u"0"), VT_BOOL, S_OK, Bool(false)},
      {"BSTR yes is not a boolean", Str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST(VariantChangeType, TextParsesInTheInvariantForm) {
  RunTable({
      {"42", Str(u"42"), VT_I4, S_OK, I4(42)},
      {"blanks around", Str(u"  42 "), VT_I4, S_OK, I4(42)},
      {"sign", Str(u"-17"), VT_I2, S_OK, I2(-17)},
      {"4.5 -> R8", Str(u"4.5"), VT_R8, S_OK, R8(4.5)},
      {"4.5 -> I4 rounds to even", Str(u"4.5"), VT_I4, S_OK, I4(4)},
      {"5.5 -> I4 rounds to even", Str(u"5.5"), VT_I4, S_OK, I4(6)},
      {"exponent", Str(u"1.5E3"), VT_I4, S_OK, I4(1500)},
      {"negative exponent", Str(u"25e-1"), VT_R8, S_OK, R8(2.5)},
      {"thousands separators", Str(u"1,234,567"), VT_I4, S_OK, I4(1234567)},
      {"hexadecimal", Str(u"&H1F"), VT_I4, S_OK, I4(31)},
      {"hexadecimal bit pattern", Str(u"&HFFFF"), VT_I2, S_OK, I2(-1)},
      {"octal", Str(u"&O17"), VT_UI1, S_OK, UI1(15)},
      {"leading point", Str(u".25"), VT_R8, S_OK, R8(0.25)},
      {"I8 exact", Str(u"9223372036854775807"), VT_I8, S_OK, I8(INT64_MAX)},
      {"UI8 exact", Str(u"18446744073709551615"), VT_UI8, S_OK, UI8(~0ull)},
      {"I8 overflow", Str(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, {}},
      {"I2 overflow", Str(u"40000"), VT_I2, DISP_E_OVERFLOW, {}},
      {"R8 overflow", Str(u"1e999"), VT_R8, DISP_E_OVERFLOW, {}},
      {"R8 largest", Str(u"1.79769313486231E+308"), VT_R8, S_OK, R8(1.79769313486231e308)},
      {"R8 underflow is zero", Str(u"1e-999"), VT_R8, S_OK, R8(0)},
      {"R4 overflow", Str(u"1e39"), VT_R4, DISP_E_OVERFLOW, {}},
      {"DATE from a huge number", Str(u"1e999"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"long digit string", Str(u"123456789012345678901234567890123456789012345"), VT_R8, S_OK,
       R8(1.23456789012345678901234567890123456789012345e44)},
      {"currency exact", Str(u"12.3456"), VT_CY, S_OK, Cy(123456)},
      {"currency rounds", Str(u"0.00005"), VT_CY, S_OK, Cy(0)},
      {"decimal exact", Str(u"-12.50"), VT_DECIMAL, S_OK, Dec(true, 1, 125)},
      {"decimal beyond 96 bits", Str(u"79228162514264337593543950336"), VT_DECIMAL, DISP_E_OVERFLOW, {}},
      {"decimal largest", Str(u"79228162514264337593543950335"), VT_DECIMAL, S_OK,
       Dec(false, 0, ~0ull, 0xFFFFFFFFu)},
      {"decimal scale limited to 28", Str(u"0.00000000000000000000000000015"), VT_DECIMAL, S_OK,
       Dec(false, 28, 2)},
      {"empty text", Str(u""), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"blank text", Str(u"   "), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"word", Str(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"trailing junk", Str(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"two points", Str(u"1.2.3"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"bare exponent", Str(u"1e"), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"non-ASCII digit", Str(u"\u0661"), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"text -> object", Str(u"1"), VT_DISPATCH, DISP_E_TYPEMISMATCH, {}},
      {"text -> error", Str(u"1"), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
  });
}

TEST(VariantChangeType, NumbersFormatAsThePlatformDoes) {
  RunTable({
      {"I4", I4(-42), VT_BSTR, S_OK, Str(u"-42")},
      {"UI8", UI8(~0ull), VT_BSTR, S_OK, Str(u"18446744073709551615")},
      {"R8 1.5", R8(1.5), VT_BSTR, S_OK, Str(u"1.5")},
      {"R8 integral", R8(100), VT_BSTR, S_OK, Str(u"100")},
      {"R8 1e20", R8(1e20), VT_BSTR, S_OK, Str(u"1E+20")},
      {"R8 1e15", R8(1e15), VT_BSTR, S_OK, Str(u"1E+15")},
      {"R8 123456789012345", R8(123456789012345.0), VT_BSTR, S_OK, Str(u"123456789012345")},
      {"R8 0.1 keeps fifteen digits", R8(0.1), VT_BSTR, S_OK, Str(u"0.1")},
      {"R8 1/3", R8(1.0 / 3.0), VT_BSTR, S_OK, Str(u"0.333333333333333")},
      {"R8 1e-5", R8(0.00001), VT_BSTR, S_OK, Str(u"1E-05")},
      {"R8 0.0001", R8(0.0001), VT_BSTR, S_OK, Str(u"0.0001")},
      {"R8 -2.25", R8(-2.25), VT_BSTR, S_OK, Str(u"-2.25")},
      {"R8 zero", R8(0.0), VT_BSTR, S_OK, Str(u"0")},
      {"R4 seven digits", R4(0.1f), VT_BSTR, S_OK, Str(u"0.1")},
      {"CY trims zeros", Cy(15000), VT_BSTR, S_OK, Str(u"1.5")},
      {"CY whole", Cy(-20000), VT_BSTR, S_OK, Str(u"-2")},
      {"CY four places", Cy(12345), VT_BSTR, S_OK, Str(u"1.2345")},
      {"CY small", Cy(1), VT_BSTR, S_OK, Str(u"0.0001")},
      {"DECIMAL", Dec(true, 3, 1500), VT_BSTR, S_OK, Str(u"-1.5")},
      {"DECIMAL -> R8", Dec(false, 2, 125), VT_R8, S_OK, R8(1.25)},
      {"R8 -> DECIMAL keeps fifteen digits", R8(0.1), VT_DECIMAL, S_OK, Dec(false, 1, 1)},
      {"R8 -> DECIMAL negative", R8(-2.5), VT_DECIMAL, S_OK, Dec(true, 1, 25)},
      {"I8 -> DECIMAL", I8(-7), VT_DECIMAL, S_OK, Dec(true, 0, 7)},
      {"CY -> DECIMAL", Cy(15000), VT_DECIMAL, S_OK, Dec(false, 1, 15)},
      {"R8 huge -> DECIMAL", R8(1e30), VT_DECIMAL, DISP_E_OVERFLOW, {}},
      {"empty -> BSTR", Empty(), VT_BSTR, S_OK, Str(u"")},
  });
}

TEST(VariantChangeType, DatesUseTheIsoForm) {
  RunTable({
      {"date only", Date(45000), VT_BSTR, S_OK, Str(u"2023-03-15")},
      {"date and time", Date(45000.75), VT_BSTR, S_OK, Str(u"2023-03-15 18:00:00")},
      {"time only", Date(0.5), VT_BSTR, S_OK, Str(u"12:00:00")},
      {"day zero", Date(0), VT_BSTR, S_OK, Str(u"1899-12-30")},
      {"before day zero", Date(-1.25), VT_BSTR, S_OK, Str(u"1899-12-29 06:00:00")},
      {"leap day", Date(36585), VT_BSTR, S_OK, Str(u"2000-02-29")},
      {"parse date", Str(u"2023-03-15"), VT_DATE, S_OK, Date(45000)},
      {"parse date and time", Str(u" 2023-03-15 18:00:00 "), VT_DATE, S_OK, Date(45000.75)},
      {"parse with T and no seconds", Str(u"2023-03-15T18:00"), VT_DATE, S_OK, Date(45000.75)},
      {"parse time", Str(u"06:00:00"), VT_DATE, S_OK, Date(0.25)},
      {"parse before day zero", Str(u"1899-12-29 06:00:00"), VT_DATE, S_OK, Date(-1.25)},
      {"no 30th of February", Str(u"2023-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"no 25th hour", Str(u"2023-02-03 25:00"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"not a date", Str(u"tomorrow"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"number -> date", R8(1.5), VT_DATE, S_OK, Date(1.5)},
      {"date beyond 9999", R8(3e6), VT_DATE, DISP_E_OVERFLOW, {}},
      {"date -> R8", Date(2.5), VT_R8, S_OK, R8(2.5)},
      {"date -> BSTR out of range", Date(1e7), VT_BSTR, DISP_E_OVERFLOW, {}},
      {"last second of 9999", Date(2958465.99999999), VT_BSTR, S_OK, Str(u"9999-12-31 23:59:59")},
      {"first day of 100", Date(-657434), VT_BSTR, S_OK, Str(u"0100-01-01")},
      {"year 99 is out of range", Str(u"0099-12-31"), VT_DATE, DISP_E_TYPEMISMATCH, {}},
      {"half a second rounds up", Date(0.5 + 0.5 / 86400), VT_BSTR, S_OK, Str(u"12:00:01")},
  });
}

TEST(VariantChangeType, EmptyNullAndErrorValues) {
  RunTable({
      {"empty -> I4", Empty(), VT_I4, S_OK, I4(0)},
      {"empty -> R8", Empty(), VT_R8, S_OK, R8(0)},
      {"empty -> BOOL", Empty(), VT_BOOL, S_OK, Bool(false)},
      {"empty -> DATE", Empty(), VT_DATE, S_OK, Date(0)},
      {"empty -> NULL", Empty(), VT_NULL, S_OK, Null()},
      {"empty -> ERROR", Empty(), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
      {"null -> null", Null(), VT_NULL, S_OK, Null()},
      {"null -> empty", Null(), VT_EMPTY, S_OK, Empty()},
      {"null -> I4", Null(), VT_I4, DISP_E_TYPEMISMATCH, {}},
      {"null -> BSTR", Null(), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"null -> BOOL", Null(), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
      {"I4 -> NULL", I4(1), VT_NULL, DISP_E_TYPEMISMATCH, {}},
      {"I4 -> EMPTY", I4(1), VT_EMPTY, S_OK, Empty()},
      {"error -> I4", Error(DISP_E_PARAMNOTFOUND), VT_I4, S_OK, I4(DISP_E_PARAMNOTFOUND)},
      {"error -> BSTR", Error(DISP_E_PARAMNOTFOUND), VT_BSTR, DISP_E_TYPEMISMATCH, {}},
      {"error -> R8", Error(1), VT_R8, DISP_E_TYPEMISMATCH, {}},
      {"I4 -> error", I4(5), VT_ERROR, S_OK, Error(5)},
      {"R8 -> error", R8(5), VT_ERROR, DISP_E_TYPEMISMATCH, {}},
      {"I4 -> I4 copies", I4(5), VT_I4, S_OK, I4(5)},
  });
}

TEST(VariantChangeType, RejectsTypesItDoesNotKnow) {
  RunTable({
      {"target VT_VARIANT", I4(1), VT_VARIANT, DISP_E_BADVARTYPE, {}},
      {"target 15", I4(1), 15, DISP_E_BADVARTYPE, {}},
      {"target VT_VOID", I4(1), VT_VOID, DISP_E_BADVARTYPE, {}},
      {"target by reference", I4(1), VT_I4 | VT_BYREF, DISP_E_TYPEMISMATCH, {}},
  });
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 15;
  Variant out;
  EXPECT_EQ(VariantChangeType(out.ptr(), &bad, 0, VT_I4), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(nullptr, &bad, 0, VT_I4), E_INVALIDARG);
}

TEST(VariantChangeType, ReadsThroughReferences) {
  LONG number = 7;
  VARIANT by_ref;
  VariantInit(&by_ref);
  by_ref.vt = VT_I4 | VT_BYREF;
  by_ref.plVal = &number;
  Variant text;
  ASSERT_EQ(VariantChangeType(text.ptr(), &by_ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string_view(text.get().bstrVal), u"7");

  Variant inner(std::u16string_view(u"2.5"));
  VARIANT to_variant;
  VariantInit(&to_variant);
  to_variant.vt = VT_VARIANT | VT_BYREF;
  to_variant.pvarVal = inner.ptr();
  Variant real;
  ASSERT_EQ(VariantChangeType(real.ptr(), &to_variant, 0, VT_R8), S_OK);
  EXPECT_EQ(real.get().dblVal, 2.5);

  // Same reference type: the reference itself is copied.
  Variant same;
  ASSERT_EQ(VariantChangeType(same.ptr(), &by_ref, 0, VT_I4 | VT_BYREF), S_OK);
  EXPECT_EQ(same.get().plVal, &number);
}

TEST(VariantChangeType, ConvertsInPlace) {
  Variant v(std::u16string_view(u"123"));
  ASSERT_EQ(VariantChangeType(v.ptr(), v.ptr(), 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt(), VT_I4);
  EXPECT_EQ(v.get().lVal, 123);
  ASSERT_EQ(VariantChangeType(v.ptr(), v.ptr(), 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string_view(v.get().bstrVal), u"123");
  ASSERT_EQ(VariantChangeType(v.ptr(), v.ptr(), 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string_view(v.get().bstrVal), u"123");
  // A failed in-place conversion leaves the value as it was.
  Variant word(std::u16string_view(u"abc"));
  EXPECT_EQ(VariantChangeType(word.ptr(), word.ptr(), 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(std::u16string_view(word.get().bstrVal), u"abc");
}

TEST(VariantChangeType, ObjectsGiveTheirValueProperty) {
  auto object = Make<ValueObject>(Variant(std::u16string_view(u"41")));
  {
    Variant holder(static_cast<IDispatch*>(object.get()));
    Variant number;
    ASSERT_EQ(VariantChangeType(number.ptr(), holder.ptr(), 0, VT_I4), S_OK);
    EXPECT_EQ(number.get().lVal, 41);
    EXPECT_EQ(object->value_reads, 1);

    Variant refused;
    EXPECT_EQ(VariantChangeType(refused.ptr(), holder.ptr(), VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(object->value_reads, 1);

    Variant unknown;
    ASSERT_EQ(VariantChangeType(unknown.ptr(), holder.ptr(), 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(unknown.get().punkVal, static_cast<IUnknown*>(object.get()));

    Variant back;
    ASSERT_EQ(VariantChangeType(back.ptr(), unknown.ptr(), 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(back.get().pdispVal, static_cast<IDispatch*>(object.get()));

    // In place: the object is released once the value has been read.
    ASSERT_EQ(VariantChangeType(holder.ptr(), holder.ptr(), 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string_view(holder.get().bstrVal), u"41");
  }
  EXPECT_EQ(object.detach()->Release(), 0u);
}

TEST(VariantChangeType, ObjectFailuresAndNullObjects) {
  auto failing = Make<ValueObject>(Error(DISP_E_EXCEPTION));
  Variant holder(static_cast<IDispatch*>(failing.get()));
  Variant out;
  EXPECT_EQ(VariantChangeType(out.ptr(), holder.ptr(), 0, VT_I4), DISP_E_EXCEPTION);
  holder.clear();
  EXPECT_EQ(failing.detach()->Release(), 0u);

  Variant null_object(static_cast<IDispatch*>(nullptr));
  EXPECT_EQ(VariantChangeType(out.ptr(), null_object.ptr(), 0, VT_I4), DISP_E_TYPEMISMATCH);
  Variant null_unknown(static_cast<IUnknown*>(nullptr));
  ASSERT_EQ(VariantChangeType(out.ptr(), null_unknown.ptr(), 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(out.get().pdispVal, nullptr);
}

}  // namespace
