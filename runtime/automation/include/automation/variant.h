// Variant: the owner of one VARIANT, cleared on destruction.
#pragma once

#include <cassert>
#include <new>
#include <string_view>
#include <utility>

#include "automation/dispatch.h"
#include "automation/oleauto.h"
#include "com/error.h"

namespace zarvo::automation {

class Variant {
 public:
  Variant() noexcept { VariantInit(&value_); }
  // VT_I4.
  Variant(LONG v) noexcept : Variant() {
    value_.vt = VT_I4;
    value_.lVal = v;
  }
  // VT_BOOL: true is VARIANT_TRUE (-1).
  Variant(bool v) noexcept : Variant() {
    value_.vt = VT_BOOL;
    value_.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  }
  // VT_R8.
  Variant(double v) noexcept : Variant() {
    value_.vt = VT_R8;
    value_.dblVal = v;
  }
  // VT_BSTR holding a copy of `text` (null: an empty string). Without this
  // overload a string literal would convert to bool. Throws std::bad_alloc.
  explicit Variant(const char16_t* text) : Variant(std::u16string_view(text == nullptr ? u"" : text)) {}
  // VT_BSTR holding a copy of `text`. Throws std::bad_alloc.
  explicit Variant(std::u16string_view text) : Variant() {
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (copy == nullptr) throw std::bad_alloc();
    value_.vt = VT_BSTR;
    value_.bstrVal = copy;
  }
  // VT_UNKNOWN / VT_DISPATCH holding a new reference (null allowed).
  explicit Variant(IUnknown* object) noexcept : Variant() {
    value_.vt = VT_UNKNOWN;
    value_.punkVal = object;
    if (object != nullptr) object->AddRef();
  }
  explicit Variant(IDispatch* object) noexcept : Variant() {
    value_.vt = VT_DISPATCH;
    value_.pdispVal = object;
    if (object != nullptr) object->AddRef();
  }
  // A copy of `v` (VariantCopy). Throws zarvo::com::HResultError.
  explicit Variant(const VARIANT& v) : Variant() { com::ThrowIfFailed(VariantCopy(&value_, &v)); }
  Variant(const Variant& other) : Variant(other.value_) {}
  Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  ~Variant() { VariantClear(&value_); }

  Variant& operator=(Variant other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }

  VARTYPE vt() const noexcept { return value_.vt; }
  const VARIANT& get() const noexcept { return value_; }
  VARIANT* ptr() noexcept { return &value_; }
  const VARIANT* ptr() const noexcept { return &value_; }

  // Empties the variant, releasing what it held.
  void clear() noexcept { VariantClear(&value_); }
  // Address for an out-parameter. REQUIRES: Empty (nothing would be released).
  VARIANT* put() noexcept {
    assert(value_.vt == VT_EMPTY && "Variant::put on a non-empty variant would leak its value");
    return &value_;
  }
  // Hands the value to the caller (an [out] VARIANT result), leaving Empty.
  [[nodiscard]] VARIANT release() noexcept {
    VARIANT result = value_;
    VariantInit(&value_);
    return result;
  }
  // Takes ownership of `v`, releasing what was held.
  void attach(const VARIANT& v) noexcept {
    VariantClear(&value_);
    value_ = v;
  }

  // This value converted to `vt` (VariantChangeType). Throws
  // zarvo::com::HResultError with the conversion's HRESULT.
  Variant ChangeType(VARTYPE vt, USHORT flags = 0) const {
    Variant result;
    com::ThrowIfFailed(VariantChangeType(result.ptr(), &value_, flags, vt));
    return result;
  }

 private:
  VARIANT value_;
};

}  // namespace zarvo::automation
