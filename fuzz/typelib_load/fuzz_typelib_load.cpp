// Feeds arbitrary bytes to LoadTypeLib (through a file, as clients load
// libraries) and reads back everything a loaded library describes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/com_ptr.h"

namespace {

std::string& FilePath() {
  static std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_typelib_" + std::to_string(getpid()) + ".tlb";
  }();
  return path;
}

void Walk(ITypeInfo* info, int depth) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc))) continue;
    BSTR names[16] = {};
    UINT count = 0;
    if (SUCCEEDED(info->GetNames(desc->memid, names, 16, &count))) {
      for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
    }
    for (SHORT p = 0; p < desc->cParams; ++p) {
      const TYPEDESC* t = &desc->lprgelemdescParam[p].tdesc;
      while (t->vt == VT_PTR || t->vt == VT_SAFEARRAY) t = t->lptdesc;
      if (t->vt == VT_USERDEFINED && depth < 2) {
        zarvo::com::ComPtr<ITypeInfo> ref;
        if (SUCCEEDED(info->GetRefTypeInfo(t->hreftype, ref.put()))) Walk(ref.get(), depth + 1);
      }
    }
    info->ReleaseFuncDesc(desc);
  }
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* desc = nullptr;
    if (SUCCEEDED(info->GetVarDesc(i, &desc))) info->ReleaseVarDesc(desc);
  }
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    HREFTYPE ref = 0;
    zarvo::com::ComPtr<ITypeInfo> target;
    if (SUCCEEDED(info->GetRefTypeOfImplType(i, &ref)) && SUCCEEDED(info->GetRefTypeInfo(ref, target.put())) &&
        depth < 2) {
      Walk(target.get(), depth + 1);
    }
  }
  LPOLESTR name = const_cast<LPOLESTR>(u"Item");
  MEMBERID id;
  info->GetIDsOfNames(&name, 1, &id);
  info->ReleaseTypeAttr(attr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Shared libraries are loaded by the dynamic linker, not by this loader.
  if (size >= 4 && data[0] == 0x7f && data[1] == 'E' && data[2] == 'L' && data[3] == 'F') return 0;
  // Make the checksum match half of the time, so that mutations reach the
  // structural checks behind it instead of stopping at the header.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size >= 16 && bytes.compare(0, 4, "ZTLB") == 0 && (size & 1) == 0) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 16; i < size; ++i) {
      h ^= static_cast<std::uint8_t>(bytes[i]);
      h *= 16777619u;
    }
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<char>(h >> (8 * i));
  }
  FILE* file = std::fopen(FilePath().c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  std::u16string path(FilePath().begin(), FilePath().end());
  zarvo::com::ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(path.c_str(), lib.put());
  if (SUCCEEDED(hr)) {
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
      zarvo::com::ComPtr<ITypeInfo> info;
      if (SUCCEEDED(lib->GetTypeInfo(i, info.put()))) Walk(info.get(), 0);
    }
  } else if (hr != TYPE_E_INVDATAREAD && hr != TYPE_E_UNSUPFORMAT && hr != TYPE_E_CANTLOADLIBRARY) {
    std::abort();  // any other failure is a fault of the loader
  }
  return 0;
}
