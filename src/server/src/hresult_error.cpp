#include "server/hresult_error.h"

#include <cstdio>
#include <utility>

#include "automation/error_info.h"
#include "automation/oleauto.h"
#include "com/com_ptr.h"
#include "com/system_message.h"
#include "text/code_page.h"

namespace zarvo::server {

namespace {

// Owns one BSTR handed out by an interface call.
class ReceivedString {
 public:
  ReceivedString() = default;
  ReceivedString(const ReceivedString&) = delete;
  ReceivedString& operator=(const ReceivedString&) = delete;
  ~ReceivedString() { SysFreeString(value_); }
  BSTR* put() noexcept { return &value_; }
  std::string Utf8() const { return text::WideToUtf8(std::u16string_view(value_, SysStringLen(value_))); }

 private:
  BSTR value_ = nullptr;
};

std::string OleErrorText(HRESULT code) {
  char text[32];
  std::snprintf(text, sizeof text, "OLE error %.8X", static_cast<unsigned>(code));
  return text;
}

// The platform's message table entry for `code` (UTF-8), empty when it has
// none.
std::string PlatformMessage(HRESULT code) { return com::SystemMessage(code).value_or(std::string()); }

}  // namespace

std::string TrimDescription(std::string text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  return text;
}

std::string SystemTextFor(HRESULT code) {
  std::string text = TrimDescription(PlatformMessage(code));
  return text.empty() ? OleErrorText(code) : text;
}

EHResultError::EHResultError(HRESULT code, std::string message, std::string source, std::string help_file,
                             int help_context)
    : Exception(message.empty() ? SystemTextFor(code) : std::move(message), help_context),
      code_(code),
      source_(std::move(source)),
      help_file_(std::move(help_file)) {}

EHResultError EHResultError::FromPlatformCall(HRESULT code) { return EHResultError(code); }

EHResultError EHResultError::FromInterfaceCall(HRESULT code) {
  com::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return EHResultError(code);
  ReceivedString description;
  ReceivedString source;
  ReceivedString help_file;
  DWORD help_context = 0;
  // An error object that cannot answer a field leaves it empty.
  info->GetDescription(description.put());
  info->GetSource(source.put());
  info->GetHelpFile(help_file.put());
  if (FAILED(info->GetHelpContext(&help_context))) help_context = 0;
  return EHResultError(code, TrimDescription(description.Utf8()), source.Utf8(), help_file.Utf8(),
                       static_cast<int>(help_context));
}

HRESULT CheckPlatformCall(HRESULT hr) {
  if (FAILED(hr)) throw EHResultError::FromPlatformCall(hr);
  return hr;
}

HRESULT CheckInterfaceCall(HRESULT hr) {
  if (FAILED(hr)) throw EHResultError::FromInterfaceCall(hr);
  return hr;
}

}  // namespace zarvo::server
