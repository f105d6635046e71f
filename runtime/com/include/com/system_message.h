// The system's English text for an HRESULT: what the platform's message
// table (FormatMessage with FORMAT_MESSAGE_FROM_SYSTEM) gives for the codes
// this code base returns.
#pragma once

#include <optional>
#include <string>

#include "base/types.h"

namespace zarvo::com {

// The text for `code`, without a trailing line break; nullopt for success
// codes and for codes the table does not know. System error codes are
// looked up as HRESULT_FROM_WIN32(code).
ZARVO_EXPORT std::optional<std::string> SystemMessage(HRESULT code);

}  // namespace zarvo::com
