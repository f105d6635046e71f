#include "automation/inproc_server.h"

#include <cstdio>
#include <memory>

#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/coapi.h"
#include "com/error.h"
#include "registry/registry.h"
#include "registry/unique_key.h"
#include "text/code_page.h"

namespace zarvo::automation {

namespace {

std::u16string RegistryForm(REFGUID guid) {
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// Sets the default value (name null) or a named string value of a key
// under HKEY_CLASSES_ROOT, creating the key when it is missing.
void WriteEntry(const std::u16string& path, const char16_t* name, const std::u16string& data) {
  registry::UniqueKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                   nullptr, key.put(), nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
  }
  if (status != ERROR_SUCCESS) throw com::HResultError(HRESULT_FROM_WIN32(status), "Error creating system registry entry");
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) throw com::HResultError(hr, what);
}

// The library's own type library and its attributes.
class OwnTypeLibrary {
 public:
  explicit OwnTypeLibrary(const std::u16string& library_path) {
    Check(LoadTypeLib(library_path.c_str(), library_.put()), "Cannot load the library's type library");
    TLIBATTR* attr = nullptr;
    Check(library_->GetLibAttr(&attr), "Cannot read the library's type library attributes");
    attr_ = *attr;
    library_->ReleaseTLibAttr(attr);
  }

  ITypeLib* get() const { return library_.get(); }
  const TLIBATTR& attr() const { return attr_; }

  std::u16string version() const {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d", attr_.wMajorVerNum, attr_.wMinorVerNum);
    return text::Utf8ToWide(text);
  }

 private:
  com::ComPtr<ITypeLib> library_;
  TLIBATTR attr_{};
};

}  // namespace

void RegisterInprocServer(InprocServer& server, const std::u16string& library_path) {
  std::unique_ptr<OwnTypeLibrary> library;
  if (server.options().type_library) {
    library = std::make_unique<OwnTypeLibrary>(library_path);
    const std::u16string help_dir = library_path.substr(0, library_path.rfind(u'/') + 1);
    Check(RegisterTypeLib(library->get(), library_path.c_str(), help_dir.c_str()), "Cannot register the type library");
  }
  for (const RegisteredClass& entry : server.Classes()) {
    const std::u16string clsid = RegistryForm(entry.clsid);
    const std::u16string clsid_key = u"CLSID\\" + clsid;
    WriteEntry(clsid_key, nullptr, entry.description);
    WriteEntry(clsid_key + u"\\InprocServer32", nullptr, library_path);
    WriteEntry(clsid_key + u"\\InprocServer32", u"ThreadingModel", u"Apartment");
    WriteEntry(entry.prog_id, nullptr, entry.description);
    WriteEntry(entry.prog_id + u"\\Clsid", nullptr, clsid);
    WriteEntry(clsid_key + u"\\ProgID", nullptr, entry.prog_id);
    if (library) {
      WriteEntry(clsid_key + u"\\Version", nullptr, library->version());
      WriteEntry(clsid_key + u"\\TypeLib", nullptr, RegistryForm(library->attr().guid));
    }
    if (server.options().version_independent_prog_id) {
      WriteEntry(clsid_key + u"\\VersionIndependentProgID", nullptr, entry.prog_id);
    }
  }
}

void UnregisterInprocServer(InprocServer& server, const std::u16string& library_path) {
  if (server.options().type_library) {
    const OwnTypeLibrary library(library_path);
    const TLIBATTR& attr = library.attr();
    (void)UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind);
  }
  for (const RegisteredClass& entry : server.Classes()) {
    const std::u16string clsid_key = u"CLSID\\" + RegistryForm(entry.clsid);
    for (const std::u16string& key :
         {clsid_key + u"\\VersionIndependentProgID", clsid_key + u"\\TypeLib", clsid_key + u"\\Version",
          clsid_key + u"\\ProgID", entry.prog_id + u"\\Clsid", entry.prog_id, clsid_key + u"\\InprocServer32",
          clsid_key}) {
      (void)RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    }
  }
}

}  // namespace zarvo::automation
