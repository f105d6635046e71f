// Key paths and names: validation, splitting and the case folding that makes
// lookups case-insensitive while the stored names keep their case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::registry {

inline constexpr std::size_t kMaxKeyNameChars = 255;
inline constexpr std::size_t kMaxValueNameChars = 16383;

// Simple case folding (to lower case) over ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic; other characters are kept as they are.
std::u16string Fold(std::u16string_view name);

// The components of a subkey path. Empty path: no components. Raises
// ERROR_BAD_PATHNAME for a leading '\', ERROR_INVALID_PARAMETER for an empty
// component inside the path or one longer than 255 characters. One trailing
// '\' is ignored.
std::vector<std::u16string_view> SplitPath(std::u16string_view path);

// Raises ERROR_INVALID_PARAMETER for a value name over 16,383 characters.
void CheckValueName(std::u16string_view name);

// The stored form of a name: its UTF-16 code units as bytes.
inline std::span<const std::uint8_t> AsBytes(std::u16string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size() * sizeof(char16_t)};
}
std::u16string FromBytes(std::span<const std::uint8_t> bytes);

}  // namespace zarvo::registry
