// Bstr: the owner of one BSTR.
//
// A null BSTR and an empty one are the same value: view() of either is an
// empty string_view, and empty() answers true for both.
#pragma once

#include <cassert>
#include <new>
#include <string_view>
#include <utility>

#include "automation/oleauto.h"

namespace zarvo::automation {

class Bstr {
 public:
  Bstr() noexcept = default;
  // Copies `text` (embedded NULs kept). Throws std::bad_alloc.
  explicit Bstr(std::u16string_view text) : value_(Allocate(text)) {}
  Bstr(const Bstr& other) : value_(Allocate(other.view())) {}
  Bstr(Bstr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  ~Bstr() { SysFreeString(value_); }

  Bstr& operator=(Bstr other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }

  // The string without ownership; valid while this object holds it.
  BSTR get() const noexcept { return value_; }
  std::u16string_view view() const noexcept { return {value_ == nullptr ? u"" : value_, SysStringLen(value_)}; }
  UINT length() const noexcept { return SysStringLen(value_); }
  bool empty() const noexcept { return length() == 0; }

  // Hands the string to the caller, who frees it (an [out] BSTR result).
  [[nodiscard]] BSTR release() noexcept { return std::exchange(value_, nullptr); }
  // Takes ownership of `value`, freeing what was held.
  void attach(BSTR value) noexcept { SysFreeString(std::exchange(value_, value)); }
  void reset() noexcept { attach(nullptr); }
  // Address for an out-parameter. REQUIRES: empty (nothing would be freed).
  BSTR* put() noexcept {
    assert(value_ == nullptr && "Bstr::put on a non-empty string would leak it");
    return &value_;
  }

  friend bool operator==(const Bstr& a, const Bstr& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Bstr& a, std::u16string_view b) noexcept { return a.view() == b; }

 private:
  static BSTR Allocate(std::u16string_view text) {
    BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (value == nullptr) throw std::bad_alloc();
    return value;
  }

  BSTR value_ = nullptr;
};

// Adopts a BSTR the caller owns.
inline Bstr AdoptBstr(BSTR value) noexcept {
  Bstr result;
  result.attach(value);
  return result;
}

}  // namespace zarvo::automation
