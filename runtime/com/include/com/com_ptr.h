// ComPtr<T>: the owner of one counted reference to an interface.
//
// Ownership rules: constructing from or assigning a raw pointer takes a new
// reference (AddRef); attach() adopts one without AddRef; detach() hands the
// reference to the caller. Returning a ComPtr by value hands over a
// reference; nothing else does.
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>

#include "com/error.h"
#include "com/unknown.h"

namespace zarvo::com {

template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(T* p) noexcept : p_(p) { AddRefIfSet(); }
  ComPtr(const ComPtr& other) noexcept : p_(other.p_) { AddRefIfSet(); }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <typename U>
  ComPtr(const ComPtr<U>& other) noexcept : p_(other.get()) {
    AddRefIfSet();
  }
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept {
    assert(p_ != nullptr);
    return p_;
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Out-parameter access. REQUIRES: empty, so that no reference leaks.
  T** put() noexcept {
    assert(p_ == nullptr && "ComPtr::put on a non-empty pointer would leak a reference");
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  void attach(T* p) noexcept {
    reset();
    p_ = p;
  }
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }

  // QueryInterface for U. as() throws HResultError (E_NOINTERFACE or the
  // object's answer); try_as() answers an empty pointer instead.
  template <typename U>
  ComPtr<U> as() const {
    ComPtr<U> result;
    if (p_ == nullptr) throw HResultError(E_POINTER);
    ThrowIfFailed(p_->QueryInterface(IidOf<U>(), result.put_void()));
    return result;
  }
  template <typename U>
  ComPtr<U> try_as() const noexcept {
    ComPtr<U> result;
    if (p_ != nullptr && FAILED(p_->QueryInterface(IidOf<U>(), result.put_void()))) result.reset();
    return result;
  }

  // Hands a new reference to an out-parameter (null-safe on `out`).
  HRESULT copy_to(T** out) const noexcept {
    if (out == nullptr) return E_POINTER;
    *out = p_;
    if (p_ != nullptr) p_->AddRef();
    return S_OK;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  void AddRefIfSet() noexcept {
    if (p_ != nullptr) p_->AddRef();
  }

  T* p_ = nullptr;
};

// Wraps a reference the caller already owns (for example one received from
// an out-parameter of a C API) without another AddRef.
template <typename T>
ComPtr<T> Adopt(T* p) noexcept {
  ComPtr<T> result;
  result.attach(p);
  return result;
}

}  // namespace zarvo::com
