#include "member.h"

#include <new>

#include "automation/error_info.h"
#include "automation/oleauto.h"
#include "com/com_ptr.h"
#include "text/code_page.h"

namespace zarvo::ado {

void Fail(HRESULT code, std::string message) { throw com::HResultError(code, std::move(message)); }

void FailClosed() { Fail(kErrObjectClosed, "Operation is not allowed when the object is closed."); }
void FailOpen() { Fail(kErrObjectOpen, "Operation is not allowed when the object is open."); }
void FailInvalidArgument() {
  Fail(kErrInvalidArgument,
       "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.");
}
void FailInvalidConnection() {
  Fail(kErrInvalidConnection,
       "The connection cannot be used to perform this operation. It is either closed or invalid in this context.");
}
void FailNoCurrentRecord() {
  Fail(kErrNoCurrentRecord,
       "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current "
       "record.");
}
void FailCancelled() { Fail(kErrOperationCancelled, "Operation has been cancelled by the user."); }
void FailNotSupported() {
  Fail(kErrFeatureNotAvailable, "Object or provider is not capable of performing requested operation.");
}
void FailEngine(const engine::EngineError& error) { Fail(E_FAIL, error.message); }

namespace {

void Publish(const char16_t* source, REFIID iid, const std::string& message) noexcept {
  try {
    com::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put()))) return;
    std::u16string description = text::Utf8ToWide(message);
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(source));
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    com::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(info.put())))) {
      SetErrorInfo(0, info.get());
    }
  } catch (...) {
    // Out of memory while reporting: the HRESULT alone must do.
  }
}

}  // namespace

HRESULT PublishCurrentException(const char16_t* source, REFIID iid) noexcept {
  try {
    throw;
  } catch (const com::HResultError& error) {
    Publish(source, iid, error.message());
    return error.code();
  } catch (const std::bad_alloc&) {
    Publish(source, iid, "Out of memory.");
    return E_OUTOFMEMORY;
  } catch (const std::exception& error) {
    Publish(source, iid, error.what());
    return E_FAIL;
  } catch (...) {
    Publish(source, iid, "Unexpected failure.");
    return E_UNEXPECTED;
  }
}

}  // namespace zarvo::ado
