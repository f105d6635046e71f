// Names and documentation strings as the type descriptions hand them out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/oleauto.h"

namespace zarvo::automation::typelib {

// Case-insensitive comparison of member and type names (ASCII and Latin-1
// letters fold; that covers every name the compiler accepts).
bool NamesEqual(std::u16string_view a, std::u16string_view b);

// A new BSTR holding `s`; throws std::bad_alloc when none can be made.
BSTR AllocString(const std::u16string& s);

// Fills the optional out-strings of GetDocumentation (each out pointer may
// be null; an empty documentation string or help file answers null). On a
// failure nothing is handed out and nothing leaks.
void SetDocumentation(const std::string& name, const std::string& doc, std::uint32_t context, const std::string& file,
                      BSTR* name_out, BSTR* doc_out, DWORD* context_out, BSTR* file_out);

}  // namespace zarvo::automation::typelib
