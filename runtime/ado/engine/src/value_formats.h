// Text forms the engines use for dates, times and GUIDs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ado/engine/value.h"

namespace zarvo::ado::engine {

// "YYYY-MM-DD", "HH:MM[:SS[.fraction]]" and "YYYY-MM-DD HH:MM[:SS[.fraction]]"
// (also with 'T'); a trailing zone (Z, +HH, +HH:MM) is accepted and left out:
// the value is the wall-clock time the engine printed. Nothing on anything else.
std::optional<Timestamp> ParseIsoDate(std::string_view text);
std::optional<Timestamp> ParseIsoTime(std::string_view text);
std::optional<Timestamp> ParseIsoTimestamp(std::string_view text);

// The platform's text form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// in upper case, from the engines' 36-character form (braces optional) or
// from 16 bytes in the platform's little-endian field order. Nothing when the
// input is not a GUID.
std::optional<std::string> GuidFromText(std::string_view text);
std::optional<std::string> GuidFromBytes(std::span<const std::byte> bytes);

}  // namespace zarvo::ado::engine
