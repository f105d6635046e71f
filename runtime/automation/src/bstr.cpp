// BSTR allocation. Layout of one allocation:
//
//   [ULONG byte length][byte_length bytes of text][two zero bytes]
//                      ^ the BSTR points here
//
// The byte length excludes the terminator, so an odd byte count made by
// SysAllocStringByteLen survives a round trip, and embedded NULs are kept.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "automation/oleauto.h"

namespace {

constexpr std::size_t kPrefix = sizeof(ULONG);

ULONG ByteLengthOf(BSTR text) {
  ULONG length;
  std::memcpy(&length, reinterpret_cast<char*>(text) - kPrefix, sizeof length);
  return length;
}

void* BlockOf(BSTR text) { return reinterpret_cast<char*>(text) - kPrefix; }

// A fresh BSTR of `byte_length` bytes, terminated; the content is copied
// from `bytes` when given, else left zeroed. Null when out of memory or
// when the length does not fit the prefix.
BSTR AllocateBytes(const void* bytes, std::size_t byte_length) {
  if (byte_length > std::numeric_limits<ULONG>::max() - kPrefix - 2 * sizeof(OLECHAR)) return nullptr;
  // Round the tail up so that an odd byte count still ends in a whole
  // zero character.
  const std::size_t total = kPrefix + byte_length + sizeof(OLECHAR) + (byte_length & 1);
  // Every byte is written once: copied text, or zeros, then the zero tail.
  auto* block = static_cast<char*>(std::malloc(total));
  if (block == nullptr) return nullptr;
  const auto length = static_cast<ULONG>(byte_length);
  std::memcpy(block, &length, sizeof length);
  if (bytes != nullptr) {
    if (byte_length != 0) std::memcpy(block + kPrefix, bytes, byte_length);
  } else {
    std::memset(block + kPrefix, 0, byte_length);
  }
  std::memset(block + kPrefix + byte_length, 0, total - kPrefix - byte_length);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

std::size_t Length(const OLECHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

extern "C" {

ZARVO_EXPORT BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return AllocateBytes(text, Length(text) * sizeof(OLECHAR));
}

ZARVO_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  return AllocateBytes(text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
}

ZARVO_EXPORT BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byte_length) { return AllocateBytes(bytes, byte_length); }

ZARVO_EXPORT INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
  if (target == nullptr) return FALSE;
  // Allocate before freeing: `text` may point into the string it replaces.
  BSTR replacement = SysAllocStringLen(text, length);
  if (replacement == nullptr) return FALSE;
  SysFreeString(*target);
  *target = replacement;
  return TRUE;
}

ZARVO_EXPORT INT SysReAllocString(BSTR* target, const OLECHAR* text) {
  if (target == nullptr) return FALSE;
  if (text == nullptr) {
    SysFreeString(*target);
    *target = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(target, text, static_cast<UINT>(Length(text)));
}

ZARVO_EXPORT void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(BlockOf(text));
}

ZARVO_EXPORT UINT SysStringLen(BSTR text) {
  return text == nullptr ? 0 : ByteLengthOf(text) / static_cast<UINT>(sizeof(OLECHAR));
}

ZARVO_EXPORT UINT SysStringByteLen(BSTR text) { return text == nullptr ? 0 : ByteLengthOf(text); }

}  // extern "C"
