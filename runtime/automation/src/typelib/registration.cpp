// RegisterTypeLib, UnRegisterTypeLib, LoadRegTypeLib and QueryPathOfRegTypeLib
// over HKEY_CLASSES_ROOT\TypeLib and HKEY_CLASSES_ROOT\Interface.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/coapi.h"
#include "com/com_ptr.h"
#include "com/error.h"
#include "registry/registry.h"
#include "registry/unique_key.h"
#include "typelib/names.h"
#include "typelib/type_library.h"

namespace {

using zarvo::com::ComPtr;
using zarvo::com::HResultError;

// The proxy/stub class of automation interfaces, recorded for every
// registered interface so that clients know to marshal it by its type library.
constexpr char16_t kOleAutomationProxy[] = u"{00020424-0000-0000-C000-000000000046}";

class Key {
 public:
  HKEY get() const { return key_.get(); }
  HKEY* put() { return key_.put(); }

  static Key Create(HKEY parent, const std::u16string& path) {
    Key k;
    if (RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, k.put(),
                        nullptr) != ERROR_SUCCESS) {
      throw HResultError(TYPE_E_REGISTRYACCESS);
    }
    return k;
  }
  static std::optional<Key> Open(HKEY parent, const std::u16string& path, REGSAM access = KEY_READ) {
    std::optional<Key> k(std::in_place);
    if (RegOpenKeyExW(parent, path.c_str(), 0, access, k->put()) != ERROR_SUCCESS) return std::nullopt;
    return k;
  }

  void SetString(const char16_t* name, const std::u16string& value) const {
    if (RegSetValueExW(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) != ERROR_SUCCESS) {
      throw HResultError(TYPE_E_REGISTRYACCESS);
    }
  }
  std::optional<std::u16string> GetString(const char16_t* name) const {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key_.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::u16string value(size / sizeof(char16_t) + 1, u'\0');
    size = static_cast<DWORD>(value.size() * sizeof(char16_t));
    if (RegQueryValueExW(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    value.resize(std::char_traits<char16_t>::length(value.c_str()));
    return value;
  }
  std::vector<std::u16string> Subkeys() const {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      char16_t name[256];
      DWORD length = 256;
      if (RegEnumKeyExW(key_.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    return names;
  }

 private:
  zarvo::registry::UniqueKey key_;
};

std::u16string GuidText(const GUID& g) {
  OLECHAR text[39];
  StringFromGUID2(g, text, 39);
  return std::u16string(text, 38);
}

std::u16string Hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

std::u16string VersionText(unsigned major, unsigned minor) { return Hex(major) + u"." + Hex(minor); }

const char16_t* SysKindKey(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16: return u"win16";
    case SYS_WIN32: return u"win32";
    case SYS_MAC: return u"mac";
    default: return u"win64";
  }
}

std::optional<unsigned> ParseHex(std::u16string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  unsigned v = 0;
  for (char16_t c : text) {
    int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

std::u16string LibKey(const GUID& libid) { return u"TypeLib\\" + GuidText(libid); }

bool IsEmptyKey(HKEY parent, const std::u16string& path) {
  auto k = Key::Open(parent, path);
  if (!k) return false;
  DWORD subkeys = 0, values = 0;
  if (RegQueryInfoKeyW(k->get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return subkeys == 0 && values == 0;
}

std::u16string FindRegisteredPath(const GUID& libid, unsigned major, unsigned minor, LCID lcid) {
  auto lib = Key::Open(HKEY_CLASSES_ROOT, LibKey(libid));
  if (!lib) throw HResultError(TYPE_E_LIBNOTREGISTERED);
  // Same major version, at least the minor asked for: the highest wins.
  std::optional<std::u16string> best;
  unsigned best_minor = 0;
  for (const std::u16string& name : lib->Subkeys()) {
    std::size_t dot = name.find(u'.');
    if (dot == std::u16string::npos) continue;
    auto ma = ParseHex(std::u16string_view(name).substr(0, dot));
    auto mi = ParseHex(std::u16string_view(name).substr(dot + 1));
    if (!ma || !mi || *ma != major || *mi < minor) continue;
    if (!best || *mi > best_minor) {
      best = name;
      best_minor = *mi;
    }
  }
  if (!best) throw HResultError(TYPE_E_LIBNOTREGISTERED);
  std::vector<LCID> locales = {lcid, lcid & 0x3FF, 0};
  for (LCID l : locales) {
    for (const char16_t* kind : {u"win64", u"win32"}) {
      auto k = Key::Open(lib->get(), *best + u"\\" + Hex(l) + u"\\" + kind);
      if (!k) continue;
      if (auto path = k->GetString(nullptr); path && !path->empty()) return *path;
    }
  }
  throw HResultError(TYPE_E_LIBNOTREGISTERED);
}

BSTR ToBstr(const std::u16string& s) {
  BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (b == nullptr) throw std::bad_alloc();
  return b;
}

}  // namespace

extern "C" ZARVO_EXPORT HRESULT QueryPathOfRegTypeLib(REFGUID libid, USHORT major, USHORT minor, LCID lcid,
                                                      BSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  return zarvo::com::Guarded([&] { *path = ToBstr(FindRegisteredPath(libid, major, minor, lcid)); });
}

extern "C" ZARVO_EXPORT HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
  if (lib == nullptr) return E_INVALIDARG;
  *lib = nullptr;
  std::u16string path;
  HRESULT hr = zarvo::com::Guarded([&] { path = FindRegisteredPath(libid, major, minor, lcid); });
  if (FAILED(hr)) return hr;
  ComPtr<ITypeLib> loaded;
  hr = LoadTypeLib(path.c_str(), loaded.put());
  if (FAILED(hr)) return hr;
  // The file registered under that identifier must hold that library.
  TLIBATTR* attr = nullptr;
  hr = loaded->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  bool same = attr->guid == libid && attr->wMajorVerNum == major;
  loaded->ReleaseTLibAttr(attr);
  if (!same) return TYPE_E_LIBNOTREGISTERED;
  *lib = loaded.detach();
  return S_OK;
}

extern "C" ZARVO_EXPORT HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR full_path, LPCOLESTR help_dir) {
  if (lib == nullptr || full_path == nullptr) return E_INVALIDARG;
  if (full_path[0] != u'/') return E_INVALIDARG;  // only full paths stay valid for later loads
  return zarvo::com::Guarded([&] {
    TLIBATTR* attr = nullptr;
    zarvo::com::ThrowIfFailed(lib->GetLibAttr(&attr));
    TLIBATTR a = *attr;
    lib->ReleaseTLibAttr(attr);

    BSTR name_raw = nullptr, doc_raw = nullptr;
    zarvo::com::ThrowIfFailed(lib->GetDocumentation(-1, &name_raw, &doc_raw, nullptr, nullptr));
    std::u16string name(name_raw ? name_raw : u""), doc(doc_raw ? doc_raw : u"");
    SysFreeString(name_raw);
    SysFreeString(doc_raw);

    std::u16string version_key = LibKey(a.guid) + u"\\" + VersionText(a.wMajorVerNum, a.wMinorVerNum);
    Key version = Key::Create(HKEY_CLASSES_ROOT, version_key);
    version.SetString(nullptr, doc.empty() ? name : doc);
    Key::Create(version.get(), Hex(a.lcid) + u"\\" + SysKindKey(a.syskind)).SetString(nullptr, full_path);
    Key::Create(version.get(), u"FLAGS").SetString(nullptr, Hex(a.wLibFlags));
    if (help_dir != nullptr) Key::Create(version.get(), u"HELPDIR").SetString(nullptr, help_dir);

    std::u16string libid_text = GuidText(a.guid);
    std::u16string version_text = std::u16string(u"") + VersionText(a.wMajorVerNum, a.wMinorVerNum);
    UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
      ComPtr<ITypeInfo> info;
      zarvo::com::ThrowIfFailed(lib->GetTypeInfo(i, info.put()));
      TYPEATTR* ta = nullptr;
      zarvo::com::ThrowIfFailed(info->GetTypeAttr(&ta));
      bool automation = ta->typekind == TKIND_DISPATCH ||
                        (ta->typekind == TKIND_INTERFACE && (ta->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)) != 0);
      GUID iid = ta->guid;
      info->ReleaseTypeAttr(ta);
      if (!automation) continue;
      BSTR type_name = nullptr;
      zarvo::com::ThrowIfFailed(info->GetDocumentation(MEMBERID_NIL, &type_name, nullptr, nullptr, nullptr));
      std::u16string type_name_text(type_name ? type_name : u"");
      SysFreeString(type_name);

      Key iface = Key::Create(HKEY_CLASSES_ROOT, u"Interface\\" + GuidText(iid));
      iface.SetString(nullptr, type_name_text);
      Key::Create(iface.get(), u"ProxyStubClsid").SetString(nullptr, kOleAutomationProxy);
      Key::Create(iface.get(), u"ProxyStubClsid32").SetString(nullptr, kOleAutomationProxy);
      Key typelib = Key::Create(iface.get(), u"TypeLib");
      typelib.SetString(nullptr, libid_text);
      typelib.SetString(u"Version", version_text);
    }
  });
}

extern "C" ZARVO_EXPORT HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
  return zarvo::com::Guarded([&] {
    std::u16string lib_key = LibKey(libid);
    std::u16string version_key = lib_key + u"\\" + VersionText(major, minor);
    auto version = Key::Open(HKEY_CLASSES_ROOT, version_key, KEY_ALL_ACCESS);
    if (!version) throw HResultError(TYPE_E_REGISTRYACCESS);

    // The interfaces registered for this library and version, wherever
    // their file is now.
    std::u16string libid_text = GuidText(libid);
    std::u16string version_text = VersionText(major, minor);
    if (auto interfaces = Key::Open(HKEY_CLASSES_ROOT, u"Interface")) {
      std::vector<std::u16string> doomed;
      for (const std::u16string& iid : interfaces->Subkeys()) {
        auto typelib = Key::Open(interfaces->get(), iid + u"\\TypeLib");
        if (!typelib) continue;
        auto owner = typelib->GetString(nullptr);
        auto owner_version = typelib->GetString(u"Version");
        if (owner && owner_version && zarvo::automation::typelib::NamesEqual(*owner, libid_text) &&
            *owner_version == version_text) {
          doomed.push_back(iid);
        }
      }
      for (const std::u16string& iid : doomed) RegDeleteTreeW(interfaces->get(), iid.c_str());
    }

    std::u16string locale_key = Hex(lcid);
    RegDeleteKeyW(version->get(), (locale_key + u"\\" + SysKindKey(syskind)).c_str());
    if (IsEmptyKey(version->get(), locale_key)) RegDeleteKeyW(version->get(), locale_key.c_str());
    // The version goes when no locale entry of it remains.
    bool other_locales = false;
    for (const std::u16string& sub : version->Subkeys()) {
      if (!zarvo::automation::typelib::NamesEqual(sub, u"FLAGS") &&
          !zarvo::automation::typelib::NamesEqual(sub, u"HELPDIR")) {
        other_locales = true;
      }
    }
    version.reset();
    if (!other_locales) RegDeleteTreeW(HKEY_CLASSES_ROOT, version_key.c_str());
    if (IsEmptyKey(HKEY_CLASSES_ROOT, lib_key)) RegDeleteKeyW(HKEY_CLASSES_ROOT, lib_key.c_str());
  });
}
