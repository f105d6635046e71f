// Error-information objects and the per-thread slot that carries the last
// one from a failing callee to its caller.
#include "automation/error_info.h"

#include "automation/bstr.h"
#include "com/com_ptr.h"
#include "com/implements.h"

namespace zarvo::automation {
namespace {

// Both faces of one error description: the callee fills it through
// ICreateErrorInfo, the caller reads it through IErrorInfo.
class ErrorInfo final : public com::Implements<ErrorInfo, IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) noexcept override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) noexcept override { return CopyOut(source_, source); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) noexcept override {
    return CopyOut(description_, description);
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* help_file) noexcept override { return CopyOut(help_file_, help_file); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* help_context) noexcept override {
    if (help_context == nullptr) return E_INVALIDARG;
    *help_context = help_context_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) noexcept override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) noexcept override { return CopyIn(source, &source_); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) noexcept override {
    return CopyIn(description, &description_);
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR help_file) noexcept override { return CopyIn(help_file, &help_file_); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD help_context) noexcept override {
    help_context_ = help_context;
    return S_OK;
  }

 private:
  static HRESULT CopyOut(const Bstr& from, BSTR* to) noexcept {
    if (to == nullptr) return E_INVALIDARG;
    *to = nullptr;
    if (from.get() == nullptr) return S_OK;
    *to = SysAllocStringLen(from.get(), from.length());
    return *to == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  static HRESULT CopyIn(LPCOLESTR from, Bstr* to) noexcept {
    BSTR copy = SysAllocString(from);
    if (from != nullptr && copy == nullptr) return E_OUTOFMEMORY;
    to->attach(copy);
    return S_OK;
  }

  GUID guid_{};
  Bstr source_;
  Bstr description_;
  Bstr help_file_;
  DWORD help_context_ = 0;
};

// The calling thread's current error object.
thread_local com::ComPtr<IErrorInfo> current_error;

}  // namespace
}  // namespace zarvo::automation

extern "C" {

ZARVO_EXPORT HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  return zarvo::com::Guarded([&] {
    *info = static_cast<ICreateErrorInfo*>(zarvo::com::Make<zarvo::automation::ErrorInfo>().detach());
  });
}

ZARVO_EXPORT HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  zarvo::automation::current_error = info;
  return S_OK;
}

ZARVO_EXPORT HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (info == nullptr || reserved != 0) return E_INVALIDARG;
  *info = zarvo::automation::current_error.detach();
  return *info == nullptr ? S_FALSE : S_OK;
}

}  // extern "C"
