// Class activation: registry lookup of an in-process server, loading it,
// and asking its class object for instances; ProgID lookups; unloading of
// libraries that no longer serve anything.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "apartment.h"
#include "com/coapi.h"
#include "com/com_ptr.h"
#include "registry/change_token.h"
#include "registry/registry.h"
#include "registry/unique_key.h"
#include "text/code_page.h"

namespace zarvo::com::detail {
namespace {

// %NAME% replaced by the environment variable NAME, as the platform expands
// REG_EXPAND_SZ values; a name that is not set stays as written.
std::u16string ExpandEnvironment(const std::u16string& text) {
  std::u16string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find(u'%', at);
    const std::size_t close = open == std::u16string::npos ? open : text.find(u'%', open + 1);
    if (close == std::u16string::npos) break;
    out.append(text, at, open - at);
    const std::string name = text::WideToUtf8(std::u16string_view(text).substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += text::Utf8ToWide(value);
      at = close + 1;
    } else {
      out.append(text, open, close - open);
      at = close;  // the closing % may open the next name
    }
  }
  out.append(text, at, std::u16string::npos);
  return out;
}

// One opened registry key.
class RegistryKey {
 public:
  bool Open(HKEY root, const std::u16string& path) {
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key_.put()) == ERROR_SUCCESS;
  }

  // The key's string value `name` (null: the default value); nullopt when
  // missing or not a string.
  std::optional<std::u16string> String(const char16_t* name) const {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key_.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::u16string value(bytes / sizeof(char16_t) + 1, u'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(char16_t));
    if (RegQueryValueExW(key_.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    value.resize(bytes / sizeof(char16_t));
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    return type == REG_EXPAND_SZ ? ExpandEnvironment(value) : value;
  }

 private:
  registry::UniqueKey key_;
};

// The default value of HKEY_CLASSES_ROOT\`path`.
std::optional<std::u16string> ClassesRootDefault(const std::u16string& path) {
  RegistryKey key;
  if (!key.Open(HKEY_CLASSES_ROOT, path)) return std::nullopt;
  return key.String(nullptr);
}

std::u16string GuidText(REFGUID guid) {
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// What each class is registered as, kept while the registry is unchanged:
// reading a class's registration takes two hives' lookups, and a client
// that creates thousands of objects (a manager loading its definitions)
// would spend most of its time there. Any commit to either hive, by any
// process, empties the cache, so a registration or unregistration is seen
// by the next activation. Unregistered classes are not remembered.
class ClassRegistrations {
 public:
  std::optional<std::u16string> InprocServer(REFCLSID clsid) {
    const std::string token = registry::ClassesChangeToken();
    {
      std::lock_guard lock(mutex_);
      if (token.empty() || token != token_) {
        servers_.clear();
        token_ = token;
      } else if (auto found = servers_.find(clsid); found != servers_.end()) {
        return found->second;
      }
    }
    auto registered = ClassesRootDefault(u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32");
    if (registered && !registered->empty() && !token.empty()) {
      std::lock_guard lock(mutex_);
      // Kept only under the token it was read under: a commit meanwhile has
      // moved the token on, and the next call starts afresh.
      if (token_ == token) servers_.emplace(clsid, *registered);
    }
    return registered;
  }

 private:
  struct GuidHash {
    std::size_t operator()(const GUID& guid) const noexcept {
      std::uint64_t halves[2];
      static_assert(sizeof halves == sizeof guid);
      std::memcpy(halves, &guid, sizeof guid);
      return std::hash<std::uint64_t>()(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ull));
    }
  };
  std::mutex mutex_;
  std::string token_;
  std::unordered_map<GUID, std::u16string, GuidHash> servers_;
};

ClassRegistrations& Registrations() {
  static auto* registrations = new ClassRegistrations();  // outlives every static destructor
  return *registrations;
}

// A loaded server library. `calls_in_progress` counts activations between
// finding the library and returning from its DllGetClassObject, so that
// CoFreeUnusedLibraries on another thread cannot unload it under them.
struct ServerLibrary {
  void* handle = nullptr;
  LPFNGETCLASSOBJECT get_class_object = nullptr;
  LPFNCANUNLOADNOW can_unload_now = nullptr;
  int calls_in_progress = 0;
};

// Libraries by the path they were registered under; each is loaded once per
// process. Recursive: a DllCanUnloadNow may call back into activation.
std::recursive_mutex libraries_mutex;
std::map<std::string, ServerLibrary>& Libraries() {
  static auto* libraries = new std::map<std::string, ServerLibrary>();  // outlives every static destructor
  return *libraries;
}

// The registered path with surrounding quotes removed.
std::string LibraryPath(std::u16string registered) {
  if (registered.size() >= 2 && registered.front() == u'"' && registered.back() == u'"') {
    registered = registered.substr(1, registered.size() - 2);
  }
  return text::WideToUtf8(registered);
}

// Finds or loads the library at `path` and marks one call in progress.
HRESULT EnterLibrary(const std::string& path, ServerLibrary** library) {
  std::lock_guard lock(libraries_mutex);
  auto& libraries = Libraries();
  auto found = libraries.find(path);
  if (found == libraries.end()) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return CO_E_DLLNOTFOUND;
    ServerLibrary loaded;
    loaded.handle = handle;
    loaded.get_class_object = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
    loaded.can_unload_now = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
    if (loaded.get_class_object == nullptr) {
      dlclose(handle);
      return CO_E_ERRORINDLL;
    }
    found = libraries.emplace(path, loaded).first;
  }
  ++found->second.calls_in_progress;
  *library = &found->second;
  return S_OK;
}

void LeaveLibrary(ServerLibrary* library) {
  std::lock_guard lock(libraries_mutex);
  --library->calls_in_progress;
}

}  // namespace
}  // namespace zarvo::com::detail

extern "C" {

ZARVO_EXPORT HRESULT CoGetClassObject(REFCLSID clsid, DWORD cls_context, LPVOID server_info, REFIID iid,
                                      LPVOID* object) {
  using namespace zarvo::com::detail;
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (!MayActivate()) return CO_E_NOTINITIALIZED;
  if ((cls_context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) return REGDB_E_CLASSNOTREG;
  const auto registered = Registrations().InprocServer(clsid);
  if (!registered || registered->empty()) return REGDB_E_CLASSNOTREG;
  ServerLibrary* library = nullptr;
  HRESULT hr = EnterLibrary(LibraryPath(*registered), &library);
  if (FAILED(hr)) return hr;
  hr = library->get_class_object(clsid, iid, object);
  LeaveLibrary(library);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

ZARVO_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD cls_context, REFIID iid,
                                      LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  zarvo::com::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, cls_context, nullptr, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

ZARVO_EXPORT void CoFreeUnusedLibraries() {
  using namespace zarvo::com::detail;
  std::lock_guard lock(libraries_mutex);
  auto& libraries = Libraries();
  for (auto it = libraries.begin(); it != libraries.end();) {
    ServerLibrary& library = it->second;
    if (library.calls_in_progress == 0 && library.can_unload_now != nullptr && library.can_unload_now() == S_OK) {
      dlclose(library.handle);
      it = libraries.erase(it);
    } else {
      ++it;
    }
  }
}

ZARVO_EXPORT HRESULT CLSIDFromProgID(LPCOLESTR progid, LPCLSID clsid) {
  using namespace zarvo::com::detail;
  if (progid == nullptr || clsid == nullptr) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  std::u16string name = progid;
  if (name.empty()) return CO_E_CLASSSTRING;
  // A version-independent ProgID names its current version under CurVer.
  for (int hop = 0; hop < 2; ++hop) {
    RegistryKey key;
    if (!key.Open(HKEY_CLASSES_ROOT, name)) return CO_E_CLASSSTRING;
    if (auto text = ClassesRootDefault(name + u"\\CLSID")) {
      return IIDFromString(text->c_str(), clsid) == S_OK && !text->empty() ? S_OK : CO_E_CLASSSTRING;
    }
    auto current = ClassesRootDefault(name + u"\\CurVer");
    if (!current || current->empty()) break;
    name = *current;
  }
  return REGDB_E_CLASSNOTREG;
}

ZARVO_EXPORT HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid) {
  using namespace zarvo::com::detail;
  if (progid == nullptr) return E_INVALIDARG;
  *progid = nullptr;
  const auto name = ClassesRootDefault(u"CLSID\\" + GuidText(clsid) + u"\\ProgID");
  if (!name || name->empty()) return REGDB_E_CLASSNOTREG;
  const std::size_t bytes = (name->size() + 1) * sizeof(OLECHAR);
  *progid = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (*progid == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*progid, name->c_str(), bytes);
  return S_OK;
}

}  // extern "C"
