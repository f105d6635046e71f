// The library's exports: class objects, unloading and registration.
#include <filesystem>
#include <string>

#include "ado/component.h"
#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/class_object.h"
#include "com/module.h"
#include "connection.h"
#include "dispatch.h"
#include "recordset.h"
#include "text/code_page.h"

ZARVO_DEFINE_MODULE_COUNT()

namespace zarvo::ado {
namespace {

constexpr com::InprocClass kClasses[] = {
    {&CLSID_Connection, u"ADODB.Connection", u"ADODB.Connection", &LIBID_ADODB},
    {&CLSID_Recordset, u"ADODB.Recordset", u"ADODB.Recordset", &LIBID_ADODB},
};

std::u16string Wide(const std::string& s) { return zarvo::text::Utf8ToWide(s); }

}  // namespace
}  // namespace zarvo::ado

using namespace zarvo::ado;

extern "C" ZARVO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  zarvo::com::ComPtr<IClassFactory> factory;
  HRESULT hr = zarvo::com::Guarded([&] {
    if (clsid == CLSID_Connection) {
      factory = zarvo::com::Make<zarvo::com::ClassObject<ConnectionObject, _Connection>>();
    } else if (clsid == CLSID_Recordset) {
      factory = zarvo::com::Make<zarvo::com::ClassObject<RecordsetObject, _Recordset>>();
    }
  });
  if (FAILED(hr)) return hr;
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(iid, object);
}

extern "C" ZARVO_EXPORT HRESULT DllCanUnloadNow() {
  return zarvo::com::ThisModule().value() == 0 ? S_OK : S_FALSE;
}

extern "C" ZARVO_EXPORT HRESULT DllRegisterServer() {
  try {
    const std::string& path = LibraryPath();
    std::u16string wide_path = Wide(path);
    zarvo::com::ComPtr<ITypeLib> lib;
    HRESULT hr = LoadTypeLib(wide_path.c_str(), lib.put());
    if (FAILED(hr)) return hr;
    std::u16string help_dir = Wide(std::filesystem::path(path).parent_path().string());
    hr = RegisterTypeLib(lib.get(), wide_path.c_str(), help_dir.c_str());
    if (FAILED(hr)) return hr;
    for (const zarvo::com::InprocClass& entry : kClasses) zarvo::com::RegisterInprocClass(entry, wide_path);
    return S_OK;
  } catch (...) {
    return zarvo::com::HResultFromException();
  }
}

extern "C" ZARVO_EXPORT HRESULT DllUnregisterServer() {
  try {
    UnRegisterTypeLib(LIBID_ADODB, 2, 7, 0, SYS_WIN64);
    for (const zarvo::com::InprocClass& entry : kClasses) zarvo::com::UnregisterInprocClass(entry);
    return S_OK;
  } catch (...) {
    return zarvo::com::HResultFromException();
  }
}
