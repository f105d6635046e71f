#include "server/failure.h"

#include <new>

#include "automation/checked_call.h"
#include "automation/error_info.h"
#include "com/com_ptr.h"
#include "com/error.h"
#include "server/hresult_error.h"
#include "text/code_page.h"

namespace zarvo::server {

namespace {

void Describe(FailureReport& report, std::string description, int help_context) {
  report.description = std::move(description);
  report.help_context = static_cast<DWORD>(help_context);
  report.has_description = true;
}

HRESULT FailureOrUnexpected(HRESULT code) { return FAILED(code) ? code : E_UNEXPECTED; }

}  // namespace

void ThrowNullResult() { throw EHResultError(E_POINTER); }

FailureReport DescribeFailure(const std::exception_ptr& error) noexcept {
  FailureReport report;
  if (!error) return report;
  try {
    try {
      std::rethrow_exception(error);
    } catch (const EHResultError& e) {
      report.code = FailureOrUnexpected(e.code());
      Describe(report, e.message(), e.help_context());
    } catch (const Exception& e) {
      Describe(report, e.message(), e.help_context());
    } catch (const automation::CallError& e) {
      // The runtime's checked call: the callee's description, trimmed as a
      // failed interface call's is.
      report.code = FailureOrUnexpected(e.code());
      const std::string description = TrimDescription(e.message());
      Describe(report, description.empty() ? SystemTextFor(report.code) : description, static_cast<int>(e.help_context()));
    } catch (const com::HResultError& e) {
      report.code = FailureOrUnexpected(e.code());
      Describe(report, e.message().empty() ? SystemTextFor(report.code) : e.message(), 0);
    } catch (const std::bad_alloc&) {
      report.code = E_OUTOFMEMORY;
      Describe(report, SystemTextFor(E_OUTOFMEMORY), 0);
    } catch (const std::exception& e) {
      Describe(report, e.what(), 0);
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

HRESULT FailureCode(const std::exception_ptr& error) noexcept { return DescribeFailure(error).code; }

HRESULT FailureToHResult(const ErrorSource& source, const std::exception_ptr& error) noexcept {
  const FailureReport report = DescribeFailure(error);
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

}  // namespace zarvo::server
