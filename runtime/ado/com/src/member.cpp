#include "member.h"

#include <new>

#include "automation/errors.h"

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

HRESULT PublishCurrentException(const char16_t* source, REFIID iid) noexcept {
  const std::exception_ptr failure = std::current_exception();
  try {
    return automation::PublishFailure(automation::ErrorSource{iid, source, {}, E_FAIL}, failure);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // no room for the report: the code must do
  }
}

}  // namespace zarvo::ado
