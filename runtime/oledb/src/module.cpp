// The library's exports: the class object of DataLinks, unloading and
// registration.
#include "com/class_object.h"
#include "data_links.h"
#include "text/code_page.h"

ZARVO_DEFINE_MODULE_COUNT()

namespace {

constexpr zarvo::com::InprocClass kDataLinks = {&CLSID_DataLinks, u"DataLinks", u"OLE DB Data Links", nullptr};

}  // namespace

extern "C" ZARVO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_DataLinks) return CLASS_E_CLASSNOTAVAILABLE;
  zarvo::com::ComPtr<IClassFactory> factory;
  HRESULT hr = zarvo::com::Guarded([&] {
    factory = zarvo::com::Make<zarvo::com::ClassObject<zarvo::oledb::DataLinksObject, IDataInitialize>>();
  });
  if (FAILED(hr)) return hr;
  return factory->QueryInterface(iid, object);
}

extern "C" ZARVO_EXPORT HRESULT DllCanUnloadNow() {
  return zarvo::com::ThisModule().value() == 0 ? S_OK : S_FALSE;
}

extern "C" ZARVO_EXPORT HRESULT DllRegisterServer() {
  return zarvo::com::Guarded([] {
    const std::string path = zarvo::com::LibraryPathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    zarvo::com::RegisterInprocClass(kDataLinks, zarvo::text::Utf8ToWide(path));
  });
}

extern "C" ZARVO_EXPORT HRESULT DllUnregisterServer() {
  zarvo::com::UnregisterInprocClass(kDataLinks);
  return S_OK;
}
