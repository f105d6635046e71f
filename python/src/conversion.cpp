/*
 * Converts values between VARIANT and Python in both directions. ToPython switches on the VARIANT
 * type and reads by-reference targets and array elements through BorrowedView, a bitwise copy that
 * is never cleared. FromPython picks the VARIANT type from the Python type and fills new
 * one-dimensional arrays inside an ArrayOwner. AssignThroughReference converts with FromPython and
 * then writes the raw value bytes where a reference points. Dates go through the datetime C API,
 * and CY and DECIMAL go through decimal.Decimal.
 */
#include "conversion.h"

#include <datetime.h>

#include <cmath>
#include <cstring>
#include <string>

#include "automation/oleauto.h"
#include "automation_object.h"
#include "com_failure.h"

namespace zarvo::python {

namespace py = pybind11;
using automation::Variant;

namespace {

// Days are counted from 1899-12-30; the fraction is the time of day, also
// for dates before that day (-1.25 is 1899-12-29 06:00).
constexpr double kMicrosecondsPerDay = 86400.0 * 1e6;

// The object is allocated once and never deleted, so no static destructor touches Python at
// process exit.
const py::object& DecimalType() {
  static const py::object* type = new py::object(py::module_::import("decimal").attr("Decimal"));
  return *type;
}

// The datetime C API is imported on first need, and one epoch datetime is kept for the whole
// process.
PyObject* DateEpoch() {
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  static PyObject* epoch = PyDateTime_FromDateAndTime(1899, 12, 30, 0, 0, 0, 0);
  return epoch;
}

// Whole days and the absolute fraction are kept apart because the fraction counts forward from
// midnight. For -1.25, whole is -1 and the fraction is 21,600,000,000 µs, so the delta is -1 day +
// 6 h. NaN and infinities raise DISP_E_OVERFLOW.
py::object DateToPython(DATE date) {
  if (!std::isfinite(date)) Raise(DISP_E_OVERFLOW);
  double whole = std::trunc(date);
  auto microseconds = static_cast<long long>(std::llround(std::fabs(date - whole) * kMicrosecondsPerDay));
  auto days = static_cast<long long>(whole);
  PyObject* epoch = DateEpoch();
  py::object delta = py::reinterpret_steal<py::object>(
      PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(microseconds / 1000000),
                      static_cast<int>(microseconds % 1000000)));
  if (!delta) throw py::error_already_set();
  PyObject* sum = PyNumber_Add(epoch, delta.ptr());
  if (sum == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(sum);
}

// timedelta keeps seconds non-negative and carries the sign in days, so before the epoch the
// fraction is subtracted. 1899-12-29 06:00 gives days -1 and 21,600 s, which is -1 - 0.25 = -1.25.
DATE DateFromPython(py::handle value) {
  PyObject* epoch = DateEpoch();
  py::object moment = py::reinterpret_borrow<py::object>(value);
  // Reaching this line means the value is a plain date, since FromPython only calls here after
  // PyDate_Check; it is taken at midnight.
  if (!PyDateTime_Check(value.ptr())) {  // a date: its midnight
    moment = py::reinterpret_steal<py::object>(PyDateTime_FromDateAndTime(
        PyDateTime_GET_YEAR(value.ptr()), PyDateTime_GET_MONTH(value.ptr()), PyDateTime_GET_DAY(value.ptr()), 0, 0, 0,
        0));
  } else if (!moment.attr("tzinfo").is_none()) {
    // The offset is dropped, not applied: 10:00+02:00 stays 10:00.
    moment = moment.attr("replace")(py::arg("tzinfo") = py::none());  // wall-clock time, as DATE has no zone
  }
  py::object delta = py::reinterpret_steal<py::object>(PyNumber_Subtract(moment.ptr(), epoch));
  if (!delta) throw py::error_already_set();
  double days = PyDateTime_DELTA_GET_DAYS(delta.ptr());
  double time_of_day =
      (PyDateTime_DELTA_GET_SECONDS(delta.ptr()) * 1e6 + PyDateTime_DELTA_GET_MICROSECONDS(delta.ptr())) /
      kMicrosecondsPerDay;
  return days >= 0 ? days + time_of_day : days - time_of_day;
}

// CY and DECIMAL through their exact text, which Decimal reads without loss.
py::object NumberTextToDecimal(const VARIANT& value) {
  Variant text;
  ThrowIfFailed(VariantChangeType(text.ptr(), &value, 0, VT_BSTR));
  return DecimalType()(TextToPython(text.get().bstrVal, SysStringLen(text.get().bstrVal)));
}

// NaN and Infinity are refused. '{:f}' writes the digits without an exponent, so Decimal('1E+3')
// becomes '1000' before ChangeType reads it.
Variant DecimalFromPython(py::handle value) {
  if (!py::bool_(value.attr("is_finite")())) throw py::value_error("a DECIMAL holds finite numbers only");
  Variant text(std::u16string_view(TextFromPython(py::str("{:f}").format(value))));
  return text.ChangeType(VT_DECIMAL);
}

std::size_t ValueSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 8;  // 64-bit numbers, DATE, CY and every pointer
  }
}

// A VARIANT that borrows the value stored at `element` (an array element
// or a by-reference target) in type `vt`. Nothing is copied deeply: the
// view must not be cleared.
VARIANT BorrowedView(VARTYPE vt, const void* element) {
  VARIANT view{};
  // A DECIMAL spans the whole VARIANT, including the vt field. That is why vt is set only after
  // the copy.
  if (vt == VT_DECIMAL) {
    std::memcpy(&view.decVal, element, sizeof(DECIMAL));
  } else {
    std::memcpy(&view.llVal, element, ValueSize(vt));
  }
  view.vt = vt;
  return view;
}

// Holds SafeArrayAccessData's lock for its lifetime, and the destructor unlocks even when
// conversion throws.
class ArrayData {
 public:
  explicit ArrayData(SAFEARRAY* array) : array_(array) { ThrowIfFailed(SafeArrayAccessData(array, &data_)); }
  ~ArrayData() { SafeArrayUnaccessData(array_); }
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
  const BYTE* bytes() const noexcept { return static_cast<const BYTE*>(data_); }

 private:
  SAFEARRAY* array_;
  void* data_ = nullptr;
};

// The elements of dimension `dim` (0-based) from `offset` on, as a tuple;
// deeper dimensions as nested tuples.
py::tuple ArrayDimension(const BYTE* data, VARTYPE vt, std::size_t element_size, const std::vector<std::size_t>& counts,
                         const std::vector<std::size_t>& strides, std::size_t dim, std::size_t offset) {
  py::tuple result(counts[dim]);
  bool innermost = dim + 1 == counts.size();
  for (std::size_t i = 0; i < counts[dim]; ++i) {
    // For counts {2, 3}, the strides are {1, 2}, so element (1, 2) is at 1 + 2*2 = 5.
    std::size_t at = offset + i * strides[dim];
    py::object item;
    if (!innermost) {
      item = ArrayDimension(data, vt, element_size, counts, strides, dim + 1, at);
    } else if (vt == VT_VARIANT) {
      item = ToPython(*reinterpret_cast<const VARIANT*>(data + at * element_size));
    } else {
      item = ToPython(BorrowedView(vt, data + at * element_size));
    }
    // PyTuple_SET_ITEM steals the reference, so release() hands ownership over.
    PyTuple_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), item.release().ptr());
  }
  return result;
}

// A null array gives None. The SafeArray bound calls number dimensions from 1, and an upper bound
// below the lower one gives an empty dimension.
py::object ArrayToPython(SAFEARRAY* array) {
  if (array == nullptr) return py::none();
  VARTYPE vt = VT_EMPTY;
  ThrowIfFailed(SafeArrayGetVartype(array, &vt));
  UINT dims = SafeArrayGetDim(array);
  std::vector<std::size_t> counts(dims), strides(dims);
  std::size_t stride = 1;
  for (UINT d = 0; d < dims; ++d) {
    LONG lower = 0, upper = -1;
    ThrowIfFailed(SafeArrayGetLBound(array, d + 1, &lower));
    ThrowIfFailed(SafeArrayGetUBound(array, d + 1, &upper));
    counts[d] = upper >= lower ? static_cast<std::size_t>(upper - lower + 1) : 0;
    strides[d] = stride;  // the first index varies fastest
    stride *= counts[d];
  }
  ArrayData data(array);
  // A one-dimensional byte array becomes bytes in a single copy, so bounds 0..3 give 4 bytes.
  if (vt == VT_UI1 && dims == 1) {
    return py::bytes(reinterpret_cast<const char*>(data.bytes()), counts[0]);
  }
  if (dims == 0) return py::tuple();
  return ArrayDimension(data.bytes(), vt, SafeArrayGetElemsize(array), counts, strides, 0, 0);
}

// A new one-dimensional array until a Variant takes it.
struct ArrayOwner {
  SAFEARRAY* array;
  VARTYPE element;
  // The vector is zero-based. Until Release, the destructor destroys the array, so a throw while
  // filling it frees what was stored.
  ArrayOwner(VARTYPE vt, std::size_t size) : array(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(size))), element(vt) {
    if (array == nullptr) throw std::bad_alloc();
  }
  ~ArrayOwner() {
    if (array != nullptr) SafeArrayDestroy(array);
  }
  ArrayOwner(const ArrayOwner&) = delete;
  ArrayOwner& operator=(const ArrayOwner&) = delete;
  // The exchange leaves this owner null, so its destructor no longer touches the array the Variant
  // now holds.
  Variant Release() {
    VARIANT v{};
    v.vt = VT_ARRAY | element;
    v.parray = std::exchange(array, nullptr);
    Variant result;
    result.attach(v);
    return result;
  }
};

Variant BytesFromPython(py::handle object) {
  py::buffer_info buffer = py::reinterpret_borrow<py::buffer>(object).request();
  // The size is elements times item size, so a memoryview of 3 four-byte items gives 12 bytes.
  auto size = static_cast<std::size_t>(buffer.size * buffer.itemsize);
  ArrayOwner owner(VT_UI1, size);
  {
    // The lock ends before Release, because SafeArrayDestroy refuses a locked array.
    ArrayData data(owner.array);
    if (size != 0) std::memcpy(const_cast<BYTE*>(data.bytes()), buffer.ptr, size);
  }
  return owner.Release();
}

Variant SequenceFromPython(py::handle object) {
  py::sequence items = py::reinterpret_borrow<py::sequence>(object);
  std::size_t size = py::len(items);
  ArrayOwner owner(VT_VARIANT, size);
  {
    ArrayData data(owner.array);
    auto* elements = reinterpret_cast<VARIANT*>(const_cast<BYTE*>(data.bytes()));
    // release() moves each converted VARIANT into its slot. If a later item fails, ArrayOwner
    // destroys the slots already filled.
    for (std::size_t i = 0; i < size; ++i) elements[i] = FromPython(items[i]).release();
  }
  return owner.Release();
}

// Values outside the signed 64-bit range are refused. For example, 5 becomes VT_I4 and 3000000000
// becomes VT_I8. The -1 check tells a real -1 apart from a failed conversion.
Variant IntegerFromPython(py::handle object) {
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(object.ptr(), &overflow);
  if (overflow != 0) throw py::value_error("integer out of the range of a 64-bit automation integer");
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (value >= INT32_MIN && value <= INT32_MAX) return Variant(static_cast<LONG>(value));
  VARIANT v{};
  v.vt = VT_I8;
  v.llVal = value;
  Variant result;
  result.attach(v);
  return result;
}

}  // namespace

py::str TextToPython(const char16_t* text, std::size_t length) {
  if (text == nullptr || length == 0) return py::str("");
  bool ascii = true;
  for (std::size_t i = 0; i < length && ascii; ++i) ascii = text[i] < 0x80;
  // Each unit is below 0x80, so it is copied as one byte into a compact ASCII str.
  if (ascii) {  // most database text: one byte per character, no decoder needed
    PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
    if (result == nullptr) throw py::error_already_set();
    Py_UCS1* target = PyUnicode_1BYTE_DATA(result);
    for (std::size_t i = 0; i < length; ++i) target[i] = static_cast<Py_UCS1>(text[i]);
    return py::reinterpret_steal<py::str>(result);
  }
  int byte_order = -1;  // little-endian, as the platform stores UTF-16
  // surrogatepass keeps lone surrogates as code points instead of failing, so any BSTR converts.
  PyObject* result = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text),
                                           static_cast<Py_ssize_t>(length * 2), "surrogatepass", &byte_order);
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(result);
}

std::u16string TextFromPython(py::handle text) {
  PyObject* object = text.ptr();
  if (PyUnicode_READY(object) != 0) throw py::error_already_set();
  Py_ssize_t length = PyUnicode_GET_LENGTH(object);
  // For one- and two-byte strings, every code point is one UTF-16 unit. Four-byte strings are
  // encoded, which splits code points above U+FFFF into surrogate pairs.
  if (PyUnicode_KIND(object) == PyUnicode_1BYTE_KIND) {
    const Py_UCS1* source = PyUnicode_1BYTE_DATA(object);
    return std::u16string(source, source + length);
  }
  if (PyUnicode_KIND(object) == PyUnicode_2BYTE_KIND) {
    const Py_UCS2* source = PyUnicode_2BYTE_DATA(object);
    return std::u16string(source, source + length);
  }
  py::object encoded =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(object, "utf-16-le", "surrogatepass"));
  if (!encoded) throw py::error_already_set();
  std::string bytes = py::bytes(encoded);
  std::u16string result(bytes.size() / 2, u'\0');
  std::memcpy(result.data(), bytes.data(), result.size() * 2);
  return result;
}

py::object ToPython(const VARIANT& value) {
  // A null target gives None, and a VARIANT or array target is followed through its pointer.
  if ((value.vt & VT_BYREF) != 0) {
    if (value.byref == nullptr) return py::none();
    VARTYPE target = value.vt & ~VT_BYREF;
    if (target == VT_VARIANT) return ToPython(*value.pvarVal);
    if ((target & VT_ARRAY) != 0) return ArrayToPython(*value.pparray);
    return ToPython(BorrowedView(target, value.byref));
  }
  if ((value.vt & VT_ARRAY) != 0) return ArrayToPython(value.parray);
  switch (value.vt) {
    case VT_EMPTY: case VT_NULL: return py::none();
    // Any nonzero VARIANT_BOOL counts as true.
    case VT_BOOL: return py::bool_(value.boolVal != VARIANT_FALSE);
    case VT_I1: return py::int_(static_cast<signed char>(value.cVal));
    case VT_UI1: return py::int_(value.bVal);
    case VT_I2: return py::int_(value.iVal);
    case VT_UI2: return py::int_(value.uiVal);
    case VT_I4: return py::int_(value.lVal);
    case VT_UI4: return py::int_(value.ulVal);
    case VT_INT: return py::int_(value.intVal);
    case VT_UINT: return py::int_(value.uintVal);
    case VT_I8: return py::int_(value.llVal);
    case VT_UI8: return py::int_(value.ullVal);
    case VT_ERROR: return py::int_(value.scode);
    case VT_R4: return py::float_(value.fltVal);
    case VT_R8: return py::float_(value.dblVal);
    case VT_BSTR: return TextToPython(value.bstrVal, SysStringLen(value.bstrVal));
    case VT_DATE: return DateToPython(value.date);
    case VT_CY: case VT_DECIMAL: return NumberTextToDecimal(value);
    case VT_DISPATCH: case VT_UNKNOWN: return WrapObject(value.punkVal);
    // Raise never returns, so the switch needs no value after it.
    default: Raise(DISP_E_BADVARTYPE);
  }
}

// The checks run in order. bool comes before int because Python's bool is a subclass of int.
// PyDate_Check also accepts datetime, which DateFromPython tells apart.
Variant FromPython(py::handle object) {
  if (object.is_none()) {
    VARIANT v{};
    v.vt = VT_NULL;
    Variant result;
    result.attach(v);
    return result;
  }
  if (PyBool_Check(object.ptr())) return Variant(object.ptr() == Py_True);
  if (PyLong_Check(object.ptr())) return IntegerFromPython(object);
  if (PyFloat_Check(object.ptr())) return Variant(PyFloat_AS_DOUBLE(object.ptr()));
  if (PyUnicode_Check(object.ptr())) return Variant(std::u16string_view(TextFromPython(object)));
  if (IDispatch* dispatch = DispatchOf(object)) return Variant(dispatch);
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
  if (PyDate_Check(object.ptr())) {
    VARIANT v{};
    v.vt = VT_DATE;
    v.date = DateFromPython(object);
    Variant result;
    result.attach(v);
    return result;
  }
  if (py::isinstance(object, DecimalType())) return DecimalFromPython(object);
  if (PyBytes_Check(object.ptr()) || PyByteArray_Check(object.ptr()) || PyMemoryView_Check(object.ptr())) {
    return BytesFromPython(object);
  }
  if (PyTuple_Check(object.ptr()) || PyList_Check(object.ptr())) return SequenceFromPython(object);
  throw py::type_error("no automation value for a " + std::string(py::str(object.get_type().attr("__name__"))));
}

// Converting to the target's type before clearing means a failed conversion leaves the old value
// untouched. The old value is then cleared through a view, and the new raw bytes are written in,
// so the target takes ownership.
void AssignThroughReference(const VARIANT& reference, py::handle object) {
  if ((reference.vt & VT_BYREF) == 0 || reference.byref == nullptr) return;
  VARTYPE target = reference.vt & ~VT_BYREF;
  Variant value = FromPython(object);
  if (target == VT_VARIANT) {
    ThrowIfFailed(VariantCopy(reference.pvarVal, value.ptr()));
    return;
  }
  bool is_object = target == VT_DISPATCH || target == VT_UNKNOWN;
  Variant converted;
  // None for an object reference is stored as a null pointer directly, rather than converted from
  // VT_NULL.
  if (is_object && object.is_none()) {
    converted = Variant(static_cast<IUnknown*>(nullptr));
  } else {
    ThrowIfFailed(VariantChangeType(converted.ptr(), value.ptr(), 0, target));
  }
  VARIANT old = BorrowedView(target, reference.byref);
  VariantClear(&old);  // the previous string, reference or array
  VARIANT fresh = converted.release();
  if (target == VT_DECIMAL) {
    std::memcpy(reference.byref, &fresh.decVal, sizeof(DECIMAL));
  } else {
    std::memcpy(reference.byref, &fresh.llVal, ValueSize(target));
  }
}

}  // namespace zarvo::python
