#include "member.h"

#include <new>

#include "automation/errors.h"

namespace zarvo::oledb {

HRESULT PublishCurrentException(REFIID iid) noexcept {
  const std::exception_ptr failure = std::current_exception();
  try {
    return automation::PublishFailure(automation::ErrorSource{iid, u"DataLinks", {}, E_FAIL}, failure);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // no room for the report: the code must do
  }
}

}  // namespace zarvo::oledb
