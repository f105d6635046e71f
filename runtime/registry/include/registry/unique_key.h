// An open registry key that closes itself: the one owner of an HKEY in C++
// code, so that no path (early return, exception) leaves a key open.
#pragma once

#include <utility>

#include "registry/registry.h"

namespace zarvo::registry {

class UniqueKey {
 public:
  UniqueKey() noexcept = default;
  // Takes ownership of `key` (null: none). A predefined root is never closed
  // by RegCloseKey, so owning one is harmless.
  explicit UniqueKey(HKEY key) noexcept : key_(key) {}
  UniqueKey(UniqueKey&& other) noexcept : key_(other.release()) {}
  UniqueKey& operator=(UniqueKey&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;
  ~UniqueKey() { reset(); }

  HKEY get() const noexcept { return key_; }
  explicit operator bool() const noexcept { return key_ != nullptr; }

  // The address to receive a newly opened key.
  // REQUIRES: empty (the old key would leak otherwise).
  HKEY* put() noexcept { return &key_; }

  // Closes the key held (if any) and holds `key` instead.
  void reset(HKEY key = nullptr) noexcept {
    HKEY old = std::exchange(key_, key);
    if (old != nullptr) RegCloseKey(old);
  }
  // Hands the key over to the caller, who then closes it.
  HKEY release() noexcept { return std::exchange(key_, nullptr); }

 private:
  HKEY key_ = nullptr;
};

}  // namespace zarvo::registry
