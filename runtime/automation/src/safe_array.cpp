// SAFEARRAY: arrays of one element type in one or more dimensions.
//
// Memory layout follows the platform: elements are stored with the first
// dimension varying fastest, and the descriptor keeps its bounds with the
// rightmost dimension first (rgsabound[0] is the last dimension, so
// rgsabound[cDims - 1] is dimension 1). Index vectors passed to the element
// functions list dimension 1 first. Each descriptor is preceded by a
// 16-byte prefix whose last four bytes hold the element VARTYPE.
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "automation/oleauto.h"
#include "variant_types.h"

namespace {

constexpr std::size_t kPrefix = 16;

std::size_t DescriptorSize(UINT dims) {
  return sizeof(SAFEARRAY) + (dims > 0 ? dims - 1 : 0) * sizeof(SAFEARRAYBOUND);
}

VARTYPE& StoredType(SAFEARRAY* array) {
  return *reinterpret_cast<VARTYPE*>(reinterpret_cast<char*>(array) - sizeof(DWORD));
}

// True for descriptors this library allocated (with the type prefix);
// callers may also hand in descriptors of their own, on the stack or inside
// another structure, which carry no prefix and must not be freed.
bool IsOurs(const SAFEARRAY* array) {
  return (array->fFeatures & FADF_HAVEVARTYPE) != 0 &&
         (array->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) == 0;
}

// The element type: recorded, or read from the feature flags; for a
// foreign array of plain values, an integer type of the element's size.
VARTYPE ElementType(SAFEARRAY* array) {
  if ((array->fFeatures & FADF_HAVEVARTYPE) != 0) return StoredType(array);
  if ((array->fFeatures & FADF_BSTR) != 0) return VT_BSTR;
  if ((array->fFeatures & FADF_DISPATCH) != 0) return VT_DISPATCH;
  if ((array->fFeatures & FADF_UNKNOWN) != 0) return VT_UNKNOWN;
  if ((array->fFeatures & FADF_VARIANT) != 0) return VT_VARIANT;
  switch (array->cbElements) {
    case 1: return VT_UI1;
    case 2: return VT_UI2;
    case 4: return VT_UI4;
    case 8: return VT_UI8;
    case sizeof(DECIMAL): return VT_DECIMAL;
    default: return VT_EMPTY;
  }
}

void* BlockOf(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - kPrefix; }

// Element size and feature flags for an element type; 0 for types a
// SAFEARRAY cannot hold.
ULONG ElementSize(VARTYPE vt, USHORT* features) {
  *features = FADF_HAVEVARTYPE;
  switch (vt) {
    case VT_I1: case VT_UI1:
      return 1;
    case VT_I2: case VT_UI2: case VT_BOOL:
      return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
      return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY:
      return 8;
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    case VT_BSTR:
      *features |= FADF_BSTR;
      return sizeof(BSTR);
    case VT_UNKNOWN:
      *features |= FADF_UNKNOWN;
      return sizeof(IUnknown*);
    case VT_DISPATCH:
      *features |= FADF_DISPATCH;
      return sizeof(IUnknown*);
    case VT_VARIANT:
      *features |= FADF_VARIANT;
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// Number of elements across all dimensions; false on overflow.
bool ElementCount(const SAFEARRAY* array, std::size_t* count) {
  std::size_t total = 1;
  for (USHORT d = 0; d < array->cDims; ++d) {
    if (__builtin_mul_overflow(total, static_cast<std::size_t>(array->rgsabound[d].cElements), &total)) return false;
  }
  *count = total;
  return true;
}

// Releases what the elements own (strings, references, VARIANT contents)
// and zeroes them.
void ReleaseElements(SAFEARRAY* array) {
  if (array->pvData == nullptr) return;
  std::size_t count = 0;
  if (!ElementCount(array, &count)) return;
  if ((array->fFeatures & FADF_BSTR) != 0) {
    auto* items = static_cast<BSTR*>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) SysFreeString(std::exchange(items[i], nullptr));
  } else if ((array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    auto* items = static_cast<IUnknown**>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) {
      if (IUnknown* item = std::exchange(items[i], nullptr)) item->Release();
    }
  } else if ((array->fFeatures & FADF_VARIANT) != 0) {
    auto* items = static_cast<VARIANT*>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) VariantClear(&items[i]);
  }
}

// Address of the element at `indices` (dimension 1 first); null when an
// index is outside its dimension's bounds.
void* ElementAt(SAFEARRAY* array, const LONG* indices) {
  std::size_t offset = 0;
  std::size_t stride = 1;
  for (USHORT d = 0; d < array->cDims; ++d) {
    const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - 1 - d];
    const long long relative = static_cast<long long>(indices[d]) - bound.lLbound;
    if (relative < 0 || relative >= static_cast<long long>(bound.cElements)) return nullptr;
    offset += static_cast<std::size_t>(relative) * stride;
    stride *= bound.cElements;
  }
  return static_cast<char*>(array->pvData) + offset * array->cbElements;
}

// Copies one element from `from` into `to`, taking its own references.
// `to` holds no owned value when called.
HRESULT CopyElementIn(SAFEARRAY* array, void* to, const void* from) {
  if ((array->fFeatures & FADF_BSTR) != 0) {
    BSTR source = *static_cast<const BSTR*>(from);
    BSTR copy = nullptr;
    if (source != nullptr) {
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(to) = copy;
  } else if ((array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    IUnknown* item = *static_cast<IUnknown* const*>(from);
    if (item != nullptr) item->AddRef();
    *static_cast<IUnknown**>(to) = item;
  } else if ((array->fFeatures & FADF_VARIANT) != 0) {
    auto* target = static_cast<VARIANT*>(to);
    VariantInit(target);
    return VariantCopy(target, static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, array->cbElements);
  }
  return S_OK;
}

SAFEARRAY* NewDescriptor(VARTYPE vt, UINT dims) {
  USHORT features = 0;
  const ULONG size = ElementSize(vt, &features);
  if (size == 0 || dims == 0 || dims > 0xFFFF) return nullptr;
  auto* block = static_cast<char*>(std::calloc(1, kPrefix + DescriptorSize(dims)));
  if (block == nullptr) return nullptr;
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = features;
  array->cbElements = size;
  StoredType(array) = vt;
  return array;
}

void FreeDescriptor(SAFEARRAY* array) {
  std::free(array->pvData);
  std::free(BlockOf(array));
}

HRESULT AllocateData(SAFEARRAY* array) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  if (!ElementCount(array, &count) || __builtin_mul_overflow(count, std::size_t{array->cbElements}, &bytes)) {
    return E_OUTOFMEMORY;
  }
  array->pvData = std::calloc(bytes == 0 ? 1 : bytes, 1);
  return array->pvData == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

extern "C" {

ZARVO_EXPORT SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (bounds == nullptr) return nullptr;
  SAFEARRAY* array = NewDescriptor(vt, dims);
  if (array == nullptr) return nullptr;
  for (UINT d = 0; d < dims; ++d) array->rgsabound[dims - 1 - d] = bounds[d];
  if (FAILED(AllocateData(array))) {
    FreeDescriptor(array);
    return nullptr;
  }
  return array;
}

ZARVO_EXPORT SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lower_bound};
  return SafeArrayCreate(vt, 1, &bound);
}

ZARVO_EXPORT HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(array);
  if (IsOurs(array)) FreeDescriptor(array);
  return S_OK;
}

ZARVO_EXPORT UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

ZARVO_EXPORT UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

ZARVO_EXPORT HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lower_bound) {
  if (array == nullptr || lower_bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *lower_bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

ZARVO_EXPORT HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upper_bound) {
  if (array == nullptr || upper_bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - dim];
  *upper_bound = static_cast<LONG>(static_cast<long long>(bound.lLbound) + bound.cElements - 1);
  return S_OK;
}

ZARVO_EXPORT HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  if ((array->fFeatures & (FADF_HAVEVARTYPE | FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT)) == 0) {
    *vt = VT_EMPTY;
    return E_INVALIDARG;  // a foreign array that does not say
  }
  *vt = ElementType(array);
  return S_OK;
}

ZARVO_EXPORT HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

ZARVO_EXPORT HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

ZARVO_EXPORT HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

ZARVO_EXPORT HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

ZARVO_EXPORT HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element) {
  if (array == nullptr || indices == nullptr || element == nullptr) return E_INVALIDARG;
  void* found = ElementAt(array, indices);
  if (found == nullptr) return DISP_E_BADINDEX;
  *element = found;
  return S_OK;
}

ZARVO_EXPORT HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr || value == nullptr) return E_INVALIDARG;
  void* element = ElementAt(array, indices);
  if (element == nullptr) return DISP_E_BADINDEX;
  return CopyElementIn(array, value, element);
}

ZARVO_EXPORT HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  void* element = ElementAt(array, indices);
  if (element == nullptr) return DISP_E_BADINDEX;
  // The platform passes strings and interfaces by value, other types by
  // address; a null value is a null string or interface.
  if ((array->fFeatures & FADF_BSTR) != 0) {
    BSTR text = static_cast<BSTR>(value);
    BSTR copy = nullptr;
    if (text != nullptr) {
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    SysFreeString(std::exchange(*static_cast<BSTR*>(element), copy));
    return S_OK;
  }
  if ((array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    auto* item = static_cast<IUnknown*>(value);
    if (item != nullptr) item->AddRef();
    if (IUnknown* old = std::exchange(*static_cast<IUnknown**>(element), item)) old->Release();
    return S_OK;
  }
  if (value == nullptr) return E_INVALIDARG;
  if ((array->fFeatures & FADF_VARIANT) != 0) {
    return VariantCopy(static_cast<VARIANT*>(element), static_cast<const VARIANT*>(value));
  }
  std::memcpy(element, value, array->cbElements);
  return S_OK;
}

ZARVO_EXPORT HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (source == nullptr) return S_OK;
  SAFEARRAY* result = NewDescriptor(ElementType(source), source->cDims);
  if (result == nullptr) return E_OUTOFMEMORY;
  std::memcpy(result->rgsabound, source->rgsabound, source->cDims * sizeof(SAFEARRAYBOUND));
  if (FAILED(AllocateData(result))) {
    FreeDescriptor(result);
    return E_OUTOFMEMORY;
  }
  std::size_t count = 0;
  ElementCount(source, &count);
  auto* from = static_cast<const char*>(source->pvData);
  auto* to = static_cast<char*>(result->pvData);
  for (std::size_t i = 0; i < count; ++i) {
    const HRESULT hr = CopyElementIn(result, to + i * result->cbElements, from + i * source->cbElements);
    if (FAILED(hr)) {
      SafeArrayDestroy(result);
      return hr;
    }
  }
  *copy = result;
  return S_OK;
}

}  // extern "C"
