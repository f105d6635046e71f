#include "ado/engine/value.h"

#include "text/code_page.h"
#include "unicode.h"

namespace zarvo::ado::engine {

std::u16string TextAsUtf16(const FieldValue& value) {
  switch (value.kind) {
    case ValueKind::Text:
    case ValueKind::Decimal:
      return text::Utf8ToWide(value.text);
    case ValueKind::WideText:
      return std::u16string(value.wide_text);
    default:
      return {};
  }
}

std::string TextAsUtf8(const FieldValue& value) {
  switch (value.kind) {
    case ValueKind::Text:
    case ValueKind::Decimal:
      return std::string(value.text);
    case ValueKind::WideText:
      return text::WideToUtf8(value.wide_text);
    default:
      return {};
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) { return text::Utf8ToWide(utf8); }
std::string Utf16ToUtf8(std::u16string_view utf16) { return text::WideToUtf8(utf16); }

}  // namespace zarvo::ado::engine
