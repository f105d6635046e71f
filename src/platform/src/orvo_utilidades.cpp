#include "platform/orvo_utilidades.h"

#include <new>

#include "com/coapi.h"
#include "server/construction_error.h"
#include "server/hresult_error.h"
#include "text/code_page.h"
#include "ui/message_box.h"
#include "ui/window.h"

namespace zarvo::platform {
namespace {

// The generator draws from the system's random source; a few hundred
// failures in a row mean it is broken, not busy.
constexpr int kGuidAttempts = 256;

}  // namespace

std::u16string NewGuidString() {
  GUID guid{};
  HRESULT result = E_FAIL;
  for (int attempt = 0; attempt < kGuidAttempts && FAILED(result); ++attempt) result = CoCreateGuid(&guid);
  server::CheckPlatformCall(result);
  char16_t text[39];
  StringFromGUID2(guid, text, 39);
  return std::u16string(text, 38);
}

bool QuestionBox(const std::u16string& question, const std::u16string& caption) {
  return MessageBoxW(GetActiveWindow(), question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void ErrorBox(HWND owner, std::string_view message) noexcept {
  try {
    const std::u16string text = text::Utf8ToWide(server::ConstructionErrorText(message));
    MessageBoxW(owner, text.c_str(), server::kConstructionErrorCaption, MB_OK | MB_ICONSTOP);
  } catch (const std::bad_alloc&) {
    // Without memory for the text there is no box to show.
  }
}

}  // namespace zarvo::platform
