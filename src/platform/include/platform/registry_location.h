// Where a connection record lives: a predefined root held in an automation
// VARIANT, and a key path below it.
#pragma once

#include <cstdint>
#include <string_view>

#include "automation/types.h"

namespace zarvo::platform {

// The root as the registry store takes it: the low 32 bits of the integer
// that `root` holds (references followed). Raises EHResultError with the
// automation conversion failure (DISP_E_TYPEMISMATCH, ...) for a value that
// is not a number.
std::uint32_t RootValue(const VARIANT& root);

// Whether a location is given: a root other than 0 (Empty counts as 0) and a
// key path that is not blank (characters of code 32 or less at both ends do
// not count). The trimmed path serves only this test. Raises as RootValue.
bool LocationGiven(const VARIANT& root, std::u16string_view key_path);

}  // namespace zarvo::platform
