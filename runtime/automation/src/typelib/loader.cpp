#include "typelib/loader.h"

#include <dlfcn.h>
#include <link.h>

#include <cctype>
#include <fstream>
#include <map>
#include <mutex>

#include "automation/typelib.h"
#include "com/error.h"
#include "text/code_page.h"
#include "typelib/type_library.h"

extern "C" const unsigned char zarvo_builtin_stdole2[];
extern "C" const unsigned long zarvo_builtin_stdole2_size;

namespace zarvo::automation::typelib {

namespace {

namespace fs = std::filesystem;

constexpr GUID kStdOle2 = com::ParseGuid("{00020430-0000-0000-C000-000000000046}");
constexpr const char* kBuiltinKey = "<built-in>stdole2";

std::mutex& CacheMutex() {
  static std::mutex mutex;
  return mutex;
}
// Libraries alive now, by file and resource: loading the same file again
// hands out the same object. Entries leave when their library's last
// reference goes (TypeLibrary::Release holds the same mutex).
std::map<std::string, TypeLibrary*>& Cache() {
  static std::map<std::string, TypeLibrary*> cache;
  return cache;
}

bool IEquals(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Looks a library up in the cache, or makes it with `make` and enters it.
com::ComPtr<ITypeLib> Cached(const std::string& key, const std::function<com::ComPtr<TypeLibrary>()>& make) {
  {
    std::lock_guard lock(CacheMutex());
    auto it = Cache().find(key);
    if (it != Cache().end()) return com::ComPtr<ITypeLib>(static_cast<ITypeLib*>(it->second));
  }
  com::ComPtr<TypeLibrary> made = make();
  std::lock_guard lock(CacheMutex());
  auto [it, inserted] = Cache().emplace(key, made.get());
  if (!inserted) return com::ComPtr<ITypeLib>(static_cast<ITypeLib*>(it->second));  // another thread won
  made->SetCacheKey(key);
  return com::ComPtr<ITypeLib>(static_cast<ITypeLib*>(made.get()));
}

com::ComPtr<ITypeLib> Builtin() {
  return Cached(kBuiltinKey, [] {
    return com::Make<TypeLibrary>(Decode(zarvo_builtin_stdole2, zarvo_builtin_stdole2_size), fs::path());
  });
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw com::HResultError(TYPE_E_CANTLOADLIBRARY, "cannot open " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw com::HResultError(TYPE_E_IOERROR, "cannot read " + path.string());
  return bytes;
}

// Copies the TYPELIB resource `id` out of a shared library. The symbols
// must belong to that library itself, not to one it depends on.
std::vector<std::uint8_t> ReadResource(const fs::path& path, int id) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) throw com::HResultError(TYPE_E_CANTLOADLIBRARY, "cannot load " + path.string());
  struct Closer {
    void* h;
    ~Closer() { dlclose(h); }
  } closer{handle};
  std::string symbol = "zarvo_typelib_resource_" + std::to_string(id);
  auto* bytes = static_cast<const unsigned char*>(dlsym(handle, symbol.c_str()));
  auto* size = static_cast<const unsigned long*>(dlsym(handle, (symbol + "_size").c_str()));
  link_map* map = nullptr;
  Dl_info info{};
  if (bytes == nullptr || size == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 ||
      dladdr(bytes, &info) == 0 || reinterpret_cast<ElfW(Addr)>(info.dli_fbase) != map->l_addr) {
    throw com::HResultError(TYPE_E_CANTLOADLIBRARY, path.string() + " holds no type library " + std::to_string(id));
  }
  return std::vector<std::uint8_t>(bytes, bytes + *size);
}

bool IsElf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in.gcount() == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

}  // namespace

void TypeLibrary::SetCacheKey(std::string key) { cache_key_ = std::move(key); }

ULONG TypeLibrary::Release() noexcept {
  {
    // The last reference leaves the cache first, under the cache's lock, so
    // a concurrent load can never pick up a library being destroyed.
    std::lock_guard lock(CacheMutex());
    if (ReferenceCount() == 1 && !cache_key_.empty()) {
      auto it = Cache().find(cache_key_);
      if (it != Cache().end() && it->second == this) Cache().erase(it);
      cache_key_.clear();
    }
  }
  return Implements::Release();
}

com::ComPtr<ITypeLib> LoadFromPath(const std::u16string& wide_path) {
  std::string text = zarvo::text::WideToUtf8(wide_path);
  if (text.empty()) throw com::HResultError(E_INVALIDARG, "empty type library path");
  fs::path path(text);
  int resource_id = 1;
  // "file\<id>" names another resource of the file.
  std::size_t slash = text.rfind('\\');
  if (slash != std::string::npos && slash + 1 < text.size() && !fs::exists(path)) {
    std::string digits = text.substr(slash + 1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        digits.size() < 6) {
      resource_id = std::stoi(digits);
      path = text.substr(0, slash);
    }
  }
  if (IEquals(path.filename().string(), "stdole2.tlb")) return Builtin();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    throw com::HResultError(TYPE_E_CANTLOADLIBRARY, "no type library file " + path.string());
  }
  fs::path canonical = fs::weakly_canonical(fs::absolute(path), ec);
  if (ec) canonical = fs::absolute(path);
  std::string key = canonical.string() + "\\" + std::to_string(resource_id);
  return Cached(key, [&] {
    std::vector<std::uint8_t> bytes =
        IsElf(canonical) ? ReadResource(canonical, resource_id) : ReadFileBytes(canonical);
    if (!IsElf(canonical) && resource_id != 1) {
      throw com::HResultError(TYPE_E_CANTLOADLIBRARY, "a type library file holds one library");
    }
    return com::Make<TypeLibrary>(Decode(bytes.data(), bytes.size()), canonical);
  });
}

com::ComPtr<ITypeLib> LoadImport(const ImportData& import, const fs::path& importer_origin) noexcept {
  try {
    if (import.libid == kStdOle2) return Builtin();
    com::ComPtr<ITypeLib> lib;
    if (SUCCEEDED(LoadRegTypeLib(import.libid, import.major, import.minor, 0, lib.put()))) return lib;
    fs::path file(import.file);
    std::vector<fs::path> candidates;
    if (file.is_absolute()) candidates.push_back(file);
    if (!importer_origin.empty()) {
      fs::path dir = importer_origin.parent_path();
      candidates.push_back(dir / file.filename());
      candidates.push_back(dir / (file.stem().string() + ".tlb"));
    }
    for (const fs::path& candidate : candidates) {
      std::error_code ec;
      if (!fs::is_regular_file(candidate, ec)) continue;
      com::ComPtr<ITypeLib> found = LoadFromPath(zarvo::text::Utf8ToWide(candidate.string()));
      TLIBATTR* attr = nullptr;
      if (SUCCEEDED(found->GetLibAttr(&attr))) {
        bool same = attr->guid == import.libid;
        found->ReleaseTLibAttr(attr);
        if (same) return found;
      }
    }
  } catch (...) {
  }
  return nullptr;
}

}  // namespace zarvo::automation::typelib

using zarvo::automation::typelib::LoadFromPath;

extern "C" ZARVO_EXPORT HRESULT LoadTypeLibEx(LPCOLESTR path, REGKIND kind, ITypeLib** lib) {
  if (lib == nullptr) return E_POINTER;
  *lib = nullptr;
  if (path == nullptr) return E_INVALIDARG;
  if (kind != REGKIND_DEFAULT && kind != REGKIND_REGISTER && kind != REGKIND_NONE) return E_INVALIDARG;
  zarvo::com::ComPtr<ITypeLib> loaded;
  HRESULT hr = zarvo::com::Guarded([&] { loaded = LoadFromPath(path); });
  if (FAILED(hr)) return hr;
  if (kind == REGKIND_REGISTER) {
    std::u16string full(path);
    std::filesystem::path p(zarvo::text::WideToUtf8(full));
    if (!p.is_absolute()) return TYPE_E_REGISTRYACCESS;  // registering needs a full path
    std::u16string dir = zarvo::text::Utf8ToWide(p.parent_path().string());
    hr = RegisterTypeLib(loaded.get(), full.c_str(), dir.c_str());
    if (FAILED(hr)) return hr;
  }
  *lib = loaded.detach();
  return S_OK;
}

extern "C" ZARVO_EXPORT HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib) {
  return LoadTypeLibEx(path, REGKIND_DEFAULT, lib);
}

extern "C" ZARVO_EXPORT ULONG LHashValOfNameSys(SYSKIND, LCID lcid, LPCOLESTR name) {
  // Only a hint to IsName/FindName here, which compare names themselves.
  ULONG h = 0x811C9DC5u ^ lcid;
  for (const OLECHAR* p = name; p != nullptr && *p != 0; ++p) {
    OLECHAR c = *p >= u'A' && *p <= u'Z' ? static_cast<OLECHAR>(*p + 32) : *p;
    h = (h ^ c) * 16777619u;
  }
  return h & 0xFFFF;
}
