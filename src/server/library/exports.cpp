// The four entry points of a server library, and its registration.
#include <cstdio>
#include <string>

#include "automation/typelib.h"
#include "com/coapi.h"
#include "errors/exception.h"
#include "registry/registry.h"
#include "server/hresult_error.h"
#include "server/server_module.h"
#include "text/code_page.h"

namespace zarvo::server {
namespace {

// Makes the class objects when the first entry point is called; a failure
// is reported on standard error (there is no caller to tell it to) and
// answered by the entry point as a failure.
bool ClassesLoaded() noexcept {
  try {
    ServerModule::Instance().LoadClasses();
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", ServerModule::Instance().library_path().c_str(), error.what());
  } catch (...) {
  }
  return false;
}

std::u16string RegistryForm(REFGUID guid) {
  char16_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// One registry key under HKEY_CLASSES_ROOT, created when missing.
class CreatedKey {
 public:
  explicit CreatedKey(const std::u16string& path) {
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      throw Exception("Error creating system registry entry");
    }
  }
  ~CreatedKey() { RegCloseKey(key_); }
  CreatedKey(const CreatedKey&) = delete;
  CreatedKey& operator=(const CreatedKey&) = delete;

  void SetString(const char16_t* name, const std::u16string& data) {
    if (RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(char16_t))) != ERROR_SUCCESS) {
      throw Exception("Error creating system registry entry");
    }
  }

 private:
  HKEY key_ = nullptr;
};

void WriteEntry(const std::u16string& path, const char16_t* name, const std::u16string& data) {
  CreatedKey(path).SetString(name, data);
}

void RegisterServer() {
  ServerModule& module = ServerModule::Instance();
  ITypeLib* library = module.TypeLibrary();
  // Linux has no short names: the full path serves in every case.
  const std::u16string path = text::Utf8ToWide(module.library_path());
  const std::u16string help_dir = path.substr(0, path.rfind(u'/') + 1);
  CheckPlatformCall(RegisterTypeLib(library, path.c_str(), help_dir.c_str()));

  TLIBATTR* attr = nullptr;
  CheckPlatformCall(library->GetLibAttr(&attr));
  const std::u16string libid = RegistryForm(attr->guid);
  char version[32];
  std::snprintf(version, sizeof version, "%d.%d", attr->wMajorVerNum, attr->wMinorVerNum);
  library->ReleaseTLibAttr(attr);

  module.ForEachClass([&](ClassObject& object) {
    const std::u16string clsid_key = u"CLSID\\" + RegistryForm(object.clsid());
    const std::u16string& prog_id = object.prog_id();
    WriteEntry(clsid_key, nullptr, object.description());
    WriteEntry(clsid_key + u"\\InprocServer32", nullptr, path);
    WriteEntry(clsid_key + u"\\InprocServer32", u"ThreadingModel", u"Apartment");
    WriteEntry(prog_id, nullptr, object.description());
    WriteEntry(prog_id + u"\\Clsid", nullptr, RegistryForm(object.clsid()));
    WriteEntry(clsid_key + u"\\ProgID", nullptr, prog_id);
    WriteEntry(clsid_key + u"\\Version", nullptr, text::Utf8ToWide(version));
    WriteEntry(clsid_key + u"\\TypeLib", nullptr, libid);
  });
}

void UnregisterServer() {
  ServerModule& module = ServerModule::Instance();
  ITypeLib* library = module.TypeLibrary();
  TLIBATTR* attr = nullptr;
  CheckPlatformCall(library->GetLibAttr(&attr));
  (void)UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
  library->ReleaseTLibAttr(attr);

  module.ForEachClass([](ClassObject& object) {
    const std::u16string clsid_key = u"CLSID\\" + RegistryForm(object.clsid());
    const std::u16string& prog_id = object.prog_id();
    // Each key alone: one that still has subkeys someone else wrote stays.
    for (const std::u16string& key : {clsid_key + u"\\TypeLib", clsid_key + u"\\Version", clsid_key + u"\\ProgID",
                                      prog_id + u"\\Clsid", prog_id, clsid_key + u"\\InprocServer32", clsid_key}) {
      (void)RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    }
  });
}

// S_OK, or E_FAIL with the reason on standard error (regsvr reports the
// failure; the reason is for whoever reads its output).
HRESULT RunRegistration(void (*step)()) noexcept {
  if (!ClassesLoaded()) return E_FAIL;
  try {
    step();
    return S_OK;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  } catch (...) {
  }
  return E_FAIL;
}

}  // namespace
}  // namespace zarvo::server

using zarvo::server::ServerModule;

extern "C" ZARVO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!zarvo::server::ClassesLoaded()) return E_UNEXPECTED;
  zarvo::server::ClassObject* found = ServerModule::Instance().Find(clsid);
  if (found == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return found->QueryInterface(iid, object);
}

extern "C" ZARVO_EXPORT HRESULT DllCanUnloadNow() { return ServerModule::Instance().CanUnloadNow(); }

extern "C" ZARVO_EXPORT HRESULT DllRegisterServer() { return zarvo::server::RunRegistration(zarvo::server::RegisterServer); }

extern "C" ZARVO_EXPORT HRESULT DllUnregisterServer() {
  return zarvo::server::RunRegistration(zarvo::server::UnregisterServer);
}
