// The library's exports: the class object of DataLinks, unloading and
// registration.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <utility>

#include "com/coapi.h"
#include "com/error.h"
#include "com/implements.h"
#include "com/module.h"
#include "data_links.h"
#include "registry/registry.h"
#include "text/code_page.h"

ZARVO_DEFINE_MODULE_COUNT()

namespace zarvo::oledb {
namespace {

class DataLinksClassObject final : public com::Implements<DataLinksClassObject, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    com::ComPtr<DataLinksObject> created;
    HRESULT hr = com::Guarded([&] { created = com::Make<DataLinksObject>(); });
    if (FAILED(hr)) return hr;
    return static_cast<IDataInitialize*>(created.get())->QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override {
    if (lock) {
      com::ThisModule().Increment();
    } else {
      com::ThisModule().Decrement();
    }
    return S_OK;
  }

 private:
  com::ModuleReference module_;
};

constexpr const char16_t* kProgId = u"DataLinks";
constexpr const char16_t* kDescription = u"OLE DB Data Links";

// The full path this library was loaded from, which registration records.
std::string LibraryPath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&LibraryPath), &info);
  return std::filesystem::canonical(info.dli_fname).string();
}

std::u16string GuidText(const GUID& g) {
  LPOLESTR text = nullptr;
  com::ThrowIfFailed(StringFromCLSID(g, &text));
  std::u16string copy(text);
  CoTaskMemFree(text);
  return copy;
}

// Sets the default value (name null) or a named value of a key under
// HKEY_CLASSES_ROOT, creating the key.
LSTATUS WriteValue(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status;
}

}  // namespace
}  // namespace zarvo::oledb

using namespace zarvo::oledb;

extern "C" ZARVO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_DataLinks) return CLASS_E_CLASSNOTAVAILABLE;
  zarvo::com::ComPtr<IClassFactory> factory;
  HRESULT hr = zarvo::com::Guarded([&] { factory = zarvo::com::Make<DataLinksClassObject>(); });
  if (FAILED(hr)) return hr;
  return factory->QueryInterface(iid, object);
}

extern "C" ZARVO_EXPORT HRESULT DllCanUnloadNow() {
  return zarvo::com::ThisModule().value() == 0 ? S_OK : S_FALSE;
}

extern "C" ZARVO_EXPORT HRESULT DllRegisterServer() {
  try {
    const std::u16string path = zarvo::text::Utf8ToWide(LibraryPath());
    const std::u16string clsid_text = GuidText(CLSID_DataLinks);
    const std::u16string key = u"CLSID\\" + clsid_text;
    const std::u16string prog_id = kProgId;
    const std::pair<std::u16string, std::pair<const char16_t*, std::u16string>> values[] = {
        {key, {nullptr, kDescription}},
        {key + u"\\InprocServer32", {nullptr, path}},
        {key + u"\\InprocServer32", {u"ThreadingModel", u"Apartment"}},
        {key + u"\\ProgID", {nullptr, prog_id}},
        {key + u"\\VersionIndependentProgID", {nullptr, prog_id}},
        {prog_id, {nullptr, kDescription}},
        {prog_id + u"\\CLSID", {nullptr, clsid_text}},
    };
    for (const auto& [path_text, value] : values) {
      LSTATUS status = WriteValue(path_text, value.first, value.second);
      if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    }
    return S_OK;
  } catch (...) {
    return zarvo::com::HResultFromException();
  }
}

extern "C" ZARVO_EXPORT HRESULT DllUnregisterServer() {
  try {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(CLSID_DataLinks)).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    return S_OK;
  } catch (...) {
    return zarvo::com::HResultFromException();
  }
}
