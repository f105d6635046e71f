// Small helpers shared by the crypto tests.
#pragma once

#include <string>
#include <string_view>

#include "crypto/orvo_crypto_utils.h"

namespace zarvo::crypto::test {

// n bytes that run through every byte value, zeros included.
inline std::string Pattern(std::size_t n, unsigned step = 53, unsigned offset = 1) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * step + offset) & 0xFF);
  return bytes;
}

inline std::string EncodeBase64(std::string_view bytes) {
  MemoryStream source(bytes);
  MemoryStream target;
  Base64EncodeStream(source, target);
  return target.bytes();
}

inline std::string DecodeBase64(std::string_view text) {
  MemoryStream source(text);
  MemoryStream target;
  Base64DecodeStream(source, target);
  return target.bytes();
}

}  // namespace zarvo::crypto::test
