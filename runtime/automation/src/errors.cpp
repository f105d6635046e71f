#include "automation/errors.h"

#include <cstring>
#include <new>

#include "automation/bstr.h"
#include "com/com_ptr.h"
#include "text/code_page.h"

namespace zarvo::automation {

// ---------------------------------------------------------------- reading

namespace {

std::u16string Field(IErrorInfo& info, HRESULT (STDMETHODCALLTYPE IErrorInfo::*getter)(BSTR*)) {
  Bstr value;
  if (FAILED((info.*getter)(value.put()))) return {};
  return std::u16string(value.view());
}

}  // namespace

ErrorFields ReadErrorInfo(IErrorInfo& info) {
  ErrorFields fields;
  fields.description = Field(info, &IErrorInfo::GetDescription);
  fields.details.source = text::WideToUtf8(Field(info, &IErrorInfo::GetSource));
  fields.details.help_file = text::WideToUtf8(Field(info, &IErrorInfo::GetHelpFile));
  if (FAILED(info.GetHelpContext(&fields.details.help_context))) fields.details.help_context = 0;
  if (FAILED(info.GetGUID(&fields.details.interface_id))) fields.details.interface_id = GUID_NULL;
  return fields;
}

void FillExceptionInfo(HRESULT code, EXCEPINFO* exception) noexcept {
  if (exception == nullptr) return;
  std::memset(exception, 0, sizeof *exception);
  exception->scode = code;
  com::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return;
  // Straight into the caller's BSTRs: nothing to convert, nothing to throw.
  info->GetSource(&exception->bstrSource);
  info->GetDescription(&exception->bstrDescription);
  info->GetHelpFile(&exception->bstrHelpFile);
  info->GetHelpContext(&exception->dwHelpContext);
}

// ---------------------------------------------------------------- the checked call

com::HResultError CalleeFailure(HRESULT code, bool trusted) {
  com::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info || !trusted) return com::HResultError(code);
  ErrorFields fields = ReadErrorInfo(*info.get());
  return com::HResultError(code, com::TrimDescription(text::WideToUtf8(fields.description)),
                           std::move(fields.details));
}

bool SupportsErrorInfo(IUnknown* callee, REFIID iid) noexcept {
  if (callee == nullptr) return false;
  com::ComPtr<ISupportErrorInfo> support;
  if (FAILED(callee->QueryInterface(IID_ISupportErrorInfo, support.put_void())) || !support) return false;
  return support->InterfaceSupportsErrorInfo(iid) == S_OK;
}

// ---------------------------------------------------------------- publishing

FailureReport DescribeFailure(const std::exception_ptr& error, HRESULT other_exception) noexcept {
  FailureReport report;
  if (!error) return report;
  try {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      report.code = com::HResultFromException(other_exception);
    }
    try {
      std::rethrow_exception(error);
    } catch (const com::HResultError& e) {
      report.description = e.message();
      report.help_context = e.help_context();
      report.has_description = true;
    } catch (const std::bad_alloc&) {
      report.description = com::ErrorText(E_OUTOFMEMORY);
      report.has_description = true;
    } catch (const std::exception& e) {
      report.description = e.what();
      report.has_description = true;
    } catch (...) {
      // Not an error object: the code alone.
    }
  } catch (const std::bad_alloc&) {
    // No memory for the text: the code stands alone.
    report.has_description = false;
    report.description.clear();
  }
  return report;
}

HRESULT PublishFailure(const ErrorSource& source, const std::exception_ptr& error) noexcept {
  const FailureReport report = DescribeFailure(error, source.other_exception);
  com::ComPtr<ICreateErrorInfo> created;
  if (FAILED(CreateErrorInfo(created.put())) || !created) return E_UNEXPECTED;
  created->SetGUID(source.interface_id);
  created->SetSource(const_cast<LPOLESTR>(source.prog_id.c_str()));
  if (!source.help_file.empty()) created->SetHelpFile(const_cast<LPOLESTR>(source.help_file.c_str()));
  if (report.has_description) {
    try {
      std::u16string description = text::Utf8ToWide(report.description);
      created->SetDescription(description.data());
      created->SetHelpContext(report.help_context);
    } catch (const std::bad_alloc&) {
      // The error information goes out without its description.
    }
  }
  if (com::ComPtr<IErrorInfo> info = created.try_as<IErrorInfo>()) SetErrorInfo(0, info.get());
  return report.code;
}

}  // namespace zarvo::automation
