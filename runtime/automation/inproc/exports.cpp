// The four entry points of an in-process server library and its ThisModule()
// count. Compiled into each server library (target zarvo_inproc_exports);
// what differs between libraries is ThisInprocServer(), their class table.
#include <cstdio>
#include <exception>

#include "automation/inproc_server.h"
#include "com/module.h"

ZARVO_DEFINE_MODULE_COUNT()

namespace {

using zarvo::automation::InprocServer;
using zarvo::automation::ThisInprocServer;

// A failure has no caller to tell its reason to: it goes to standard error
// (regsvr reports that the call failed; the reason is for whoever reads its
// output), and the entry point answers `code`.
// REQUIRES: called from a handler (it rethrows the exception in flight).
HRESULT ReportFailure(HRESULT code) noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", zarvo::com::LibraryPathOf(reinterpret_cast<const void*>(&ReportFailure)).c_str(),
                 error.what());
  } catch (...) {
  }
  return code;
}

// Registration and unregistration: S_OK, or E_FAIL when any step fails.
template <class Step>
HRESULT RunRegistration(Step step) noexcept {
  try {
    step(ThisInprocServer(), zarvo::com::ThisLibraryWidePath());
    return S_OK;
  } catch (...) {
    return ReportFailure(E_FAIL);
  }
}

}  // namespace

extern "C" ZARVO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  try {
    zarvo::com::ComPtr<IClassFactory> factory = ThisInprocServer().ClassObject(clsid);
    if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(iid, object);
  } catch (...) {
    return ReportFailure(E_UNEXPECTED);
  }
}

extern "C" ZARVO_EXPORT HRESULT DllCanUnloadNow() {
  try {
    return ThisInprocServer().InUse() ? S_FALSE : S_OK;
  } catch (...) {
    return ReportFailure(S_FALSE);
  }
}

extern "C" ZARVO_EXPORT HRESULT DllRegisterServer() {
  return RunRegistration(zarvo::automation::RegisterInprocServer);
}

extern "C" ZARVO_EXPORT HRESULT DllUnregisterServer() {
  return RunRegistration(zarvo::automation::UnregisterInprocServer);
}
