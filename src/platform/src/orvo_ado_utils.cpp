#include "platform/orvo_ado_utils.h"

#include <cfenv>

#include "com/coapi.h"
#include "errors/exception.h"
#include "server/hresult_error.h"

namespace zarvo::platform {
namespace {

// Restores the floating-point environment on every path out of the creation.
class FloatingPointGuard {
 public:
  FloatingPointGuard() { std::fegetenv(&saved_); }
  ~FloatingPointGuard() {
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetenv(&saved_);
  }
  FloatingPointGuard(const FloatingPointGuard&) = delete;
  FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace

com::ComPtr<IUnknown> CreateDatabaseObject(REFCLSID clsid) {
  com::ComPtr<IUnknown> object;
  HRESULT result;
  {
    FloatingPointGuard guard;
    result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                              object.put_void());
  }
  if (result == REGDB_E_CLASSNOTREG) throw Exception(kDatabaseComponentMissingMessage);
  server::CheckPlatformCall(result);
  return object;
}

}  // namespace zarvo::platform
