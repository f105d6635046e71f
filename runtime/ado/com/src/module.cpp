// The library's exports: class objects, unloading and registration.
#include <cstdio>
#include <filesystem>
#include <string>

#include "ado/component.h"
#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/implements.h"
#include "com/module.h"
#include "connection.h"
#include "dispatch.h"
#include "recordset.h"
#include "registry/registry.h"
#include "text/code_page.h"

ZARVO_DEFINE_MODULE_COUNT()

namespace zarvo::ado {
namespace {

template <class Object, class Interface>
class ClassObject final : public com::Implements<ClassObject<Object, Interface>, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    com::ComPtr<Object> created;
    HRESULT hr = com::Guarded([&] { created = com::Make<Object>(); });
    if (FAILED(hr)) return hr;
    return static_cast<Interface*>(created.get())->QueryInterface(iid, object);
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

struct ClassEntry {
  const CLSID* clsid;
  const char16_t* prog_id;
  const char16_t* description;
};

constexpr ClassEntry kClasses[] = {
    {&CLSID_Connection, u"ADODB.Connection", u"ADODB.Connection"},
    {&CLSID_Recordset, u"ADODB.Recordset", u"ADODB.Recordset"},
};

std::u16string Wide(const std::string& s) { return zarvo::text::Utf8ToWide(s); }

std::u16string GuidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return Wide(buf);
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
}  // namespace zarvo::ado

using namespace zarvo::ado;

extern "C" ZARVO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  zarvo::com::ComPtr<IClassFactory> factory;
  HRESULT hr = zarvo::com::Guarded([&] {
    if (clsid == CLSID_Connection) {
      factory = zarvo::com::Make<ClassObject<ConnectionObject, _Connection>>();
    } else if (clsid == CLSID_Recordset) {
      factory = zarvo::com::Make<ClassObject<RecordsetObject, _Recordset>>();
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
    for (const ClassEntry& entry : kClasses) {
      std::u16string clsid_text = GuidText(*entry.clsid);
      std::u16string key = u"CLSID\\" + clsid_text;
      std::u16string prog_id = entry.prog_id;
      const std::pair<std::u16string, std::pair<const char16_t*, std::u16string>> values[] = {
          {key, {nullptr, entry.description}},
          {key + u"\\InprocServer32", {nullptr, wide_path}},
          {key + u"\\InprocServer32", {u"ThreadingModel", u"Apartment"}},
          {key + u"\\ProgID", {nullptr, prog_id}},
          {key + u"\\VersionIndependentProgID", {nullptr, prog_id}},
          {key + u"\\TypeLib", {nullptr, GuidText(LIBID_ADODB)}},
          {prog_id, {nullptr, entry.description}},
          {prog_id + u"\\CLSID", {nullptr, clsid_text}},
      };
      for (const auto& [path_text, value] : values) {
        LSTATUS status = WriteValue(path_text, value.first, value.second);
        if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
      }
    }
    return S_OK;
  } catch (...) {
    return zarvo::com::HResultFromException();
  }
}

extern "C" ZARVO_EXPORT HRESULT DllUnregisterServer() {
  try {
    UnRegisterTypeLib(LIBID_ADODB, 2, 7, 0, SYS_WIN64);
    for (const ClassEntry& entry : kClasses) {
      RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(*entry.clsid)).c_str());
      RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.prog_id);
    }
    return S_OK;
  } catch (...) {
    return zarvo::com::HResultFromException();
  }
}
