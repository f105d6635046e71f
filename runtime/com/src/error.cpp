#include "com/error.h"

#include <new>

namespace zarvo::com {

HRESULT HResultFromException() noexcept {
  try {
    throw;
  } catch (const HResultError& e) {
    return FAILED(e.code()) ? e.code() : E_UNEXPECTED;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace zarvo::com
