#include "server/hresult_error.h"

#include <utility>

#include "automation/bstr.h"
#include "automation/checked_call.h"
#include "automation/error_info.h"
#include "com/com_ptr.h"
#include "text/code_page.h"

namespace zarvo::server {

namespace {

std::string Utf8(const automation::Bstr& text) { return text::WideToUtf8(text.view()); }

}  // namespace

std::string TrimDescription(std::string text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  return text;
}

std::string SystemTextFor(HRESULT code) { return TrimDescription(automation::ErrorText(code)); }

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
  automation::Bstr description;
  automation::Bstr source;
  automation::Bstr help_file;
  DWORD help_context = 0;
  // An error object that cannot answer a field leaves it empty.
  info->GetDescription(description.put());
  info->GetSource(source.put());
  info->GetHelpFile(help_file.put());
  if (FAILED(info->GetHelpContext(&help_context))) help_context = 0;
  return EHResultError(code, TrimDescription(Utf8(description)), Utf8(source), Utf8(help_file),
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
