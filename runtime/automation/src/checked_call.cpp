#include "automation/checked_call.h"

#include <cstdio>

#include "automation/bstr.h"
#include "automation/error_info.h"
#include "com/com_ptr.h"
#include "com/system_message.h"
#include "text/code_page.h"

namespace zarvo::automation {
namespace {

std::u16string Read(IErrorInfo* info, HRESULT (STDMETHODCALLTYPE IErrorInfo::*getter)(BSTR*)) {
  Bstr value;
  if (FAILED((info->*getter)(value.put()))) return {};
  return std::u16string(value.view());
}

}  // namespace

std::string ErrorText(HRESULT code) {
  if (auto text = com::SystemMessage(code)) return *text;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "OLE error %08X", static_cast<unsigned>(code));
  return buffer;
}

CallError::CallError(HRESULT code, std::u16string description, std::u16string source, std::u16string help_file,
                     DWORD help_context, GUID iid, bool has_error_info)
    : com::HResultError(code, description.empty() ? ErrorText(code) : text::WideToUtf8(description)),
      description_(std::move(description)),
      source_(std::move(source)),
      help_file_(std::move(help_file)),
      help_context_(help_context),
      iid_(iid),
      has_error_info_(has_error_info) {}

namespace {

// The error for `code`; the thread's error information is always taken
// (so it cannot go stale) but used only when `take_error_info`.
CallError MakeCallError(HRESULT code, bool take_error_info) {
  com::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !take_error_info) {
    return CallError(code, {}, {}, {}, 0, GUID_NULL, false);
  }
  DWORD help_context = 0;
  GUID iid = GUID_NULL;
  info->GetHelpContext(&help_context);
  info->GetGUID(&iid);
  return CallError(code, Read(info.get(), &IErrorInfo::GetDescription), Read(info.get(), &IErrorInfo::GetSource),
                   Read(info.get(), &IErrorInfo::GetHelpFile), help_context, iid, true);
}

}  // namespace

HRESULT Check(HRESULT hr) {
  if (FAILED(hr)) throw MakeCallError(hr, true);
  return hr;
}

HRESULT Check(HRESULT hr, IUnknown* callee, REFIID iid) {
  if (SUCCEEDED(hr)) return hr;
  bool supported = false;
  if (callee != nullptr) {
    com::ComPtr<ISupportErrorInfo> support;
    if (SUCCEEDED(callee->QueryInterface(IID_ISupportErrorInfo, support.put_void()))) {
      supported = support->InterfaceSupportsErrorInfo(iid) == S_OK;
    }
  }
  throw MakeCallError(hr, supported);
}

}  // namespace zarvo::automation
