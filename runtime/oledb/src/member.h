// How every vtable entry of the service ends: exceptions inside, one HRESULT
// with error information outside (source "DataLinks", the description in
// the message of what was thrown).
#pragma once

#include <string>

#include "base/hresult.h"
#include "com/error.h"
#include "com/guid.h"

namespace zarvo::oledb {

// Throws the failure a member reports: `code` with `message` (UTF-8).
[[noreturn]] inline void Fail(HRESULT code, std::string message) { throw com::HResultError(code, std::move(message)); }

// The service's error policy over the runtime's one conversion
// (automation::PublishFailure): source "DataLinks", `iid` as the interface,
// E_FAIL for a std::exception that is no HResultError. Publishes error
// information for the exception being handled and answers its HRESULT.
// REQUIRES: called inside a catch block.
HRESULT PublishCurrentException(REFIID iid) noexcept;

// Runs a member's body: S_OK, or the HRESULT of what it threw with error
// information published.
template <class Body>
HRESULT Member(REFIID iid, Body&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (...) {
    return PublishCurrentException(iid);
  }
}

}  // namespace zarvo::oledb
