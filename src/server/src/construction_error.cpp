#include "server/construction_error.h"

#include <new>

#include "server/failure.h"
#include "text/code_page.h"
#include "ui/message_box.h"

namespace zarvo::server {

static_assert(kConstructionErrorStyle == (MB_OK | MB_ICONSTOP | MB_SETFOREGROUND));

std::string ConstructionErrorText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
  return text;
}

void ShowConstructionError(std::string_view message) noexcept {
  try {
    const std::u16string text = text::Utf8ToWide(ConstructionErrorText(message));
    MessageBoxW(nullptr, text.c_str(), kConstructionErrorCaption, kConstructionErrorStyle);
  } catch (const std::bad_alloc&) {
    // Without memory for the text there is no box; the caller still fails.
  }
}

HRESULT ReportConstructionFailure(const std::exception_ptr& error, bool show_errors) noexcept {
  if (show_errors) ShowConstructionError(DescribeFailure(error).description);
  return E_UNEXPECTED;
}

}  // namespace zarvo::server
