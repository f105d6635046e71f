#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <utility>

#include "com/class_object.h"
#include "com/coapi.h"
#include "registry/registry.h"

namespace zarvo::com {

namespace {

std::u16string GuidText(REFGUID guid) {
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// Sets the default value (name null) or a named value of a key under
// HKEY_CLASSES_ROOT, creating the key.
void WriteValue(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    throw HResultError(HRESULT_FROM_WIN32(status), "Cannot write the class registration.");
  }
}

}  // namespace

void RegisterInprocClass(const InprocClass& entry, const std::u16string& library_path) {
  const std::u16string clsid_text = GuidText(*entry.clsid);
  const std::u16string key = u"CLSID\\" + clsid_text;
  const std::u16string prog_id = entry.prog_id;
  WriteValue(key, nullptr, entry.description);
  WriteValue(key + u"\\InprocServer32", nullptr, library_path);
  WriteValue(key + u"\\InprocServer32", u"ThreadingModel", u"Apartment");
  WriteValue(key + u"\\ProgID", nullptr, prog_id);
  WriteValue(key + u"\\VersionIndependentProgID", nullptr, prog_id);
  if (entry.type_library != nullptr) WriteValue(key + u"\\TypeLib", nullptr, GuidText(*entry.type_library));
  WriteValue(prog_id, nullptr, entry.description);
  WriteValue(prog_id + u"\\CLSID", nullptr, clsid_text);
}

void UnregisterInprocClass(const InprocClass& entry) noexcept {
  try {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(*entry.clsid)).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.prog_id);
  } catch (...) {
    // Out of memory building a key name: nothing was removed, nothing half-done.
  }
}

std::string LibraryPathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    throw HResultError(E_UNEXPECTED, "Cannot tell which library holds the registering code.");
  }
  return std::filesystem::canonical(info.dli_fname).string();
}

}  // namespace zarvo::com
