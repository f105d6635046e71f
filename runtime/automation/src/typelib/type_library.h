// The runtime's ITypeLib over one decoded library.
//
// A TypeLibrary owns its LibraryData and every description record it hands
// out (TYPEATTR, FUNCDESC, VARDESC, TLIBATTR), built once per type and view
// on first use (type_view.h); its ITypeInfo objects (type_info.h) are small
// views that keep their library alive. A dual interface's dispatch view is
// what GetTypeInfo and GetTypeInfoOfGuid answer; its interface view (the
// function table) is reached with GetRefTypeOfImplType(-1).
//
// HREFTYPE values: (ref << 2) names entry `ref` of the library's reference
// table; (index << 2) | 1 this library's type `index` in its usual view;
// (index << 2) | 3 the interface view of dual type `index`.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "automation/typeinfo.h"
#include "com/com_ptr.h"
#include "com/implements.h"
#include "typelib/library_data.h"
#include "typelib/type_view.h"

namespace zarvo::automation::typelib {

// The low bits of an HREFTYPE this library hands out (see above).
inline constexpr HREFTYPE kLocalType = 1;
inline constexpr HREFTYPE kLocalInterfaceView = 3;

// What a reference names, when it can be found.
struct ResolvedType {
  TypeLibrary* library = nullptr;  // null: the imported library could not be read
  std::uint32_t index = 0;
  const TypeData* data = nullptr;
  GUID guid{};
};

class TypeLibrary final : public com::Implements<TypeLibrary, ITypeLib, ITypeComp> {
 public:
  // `origin` is the file the library came from (empty for built-in ones);
  // imported libraries are looked for next to it.
  TypeLibrary(LibraryData data, std::filesystem::path origin);
  ~TypeLibrary() override;

  // Leaves the loader's cache with the last reference (loader.cpp).
  ULONG STDMETHODCALLTYPE Release() noexcept override;
  void SetCacheKey(std::string key);

  // ITypeLib
  UINT STDMETHODCALLTYPE GetTypeInfoCount() noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) noexcept override;
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) noexcept override;
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                             BSTR* help_file) noexcept override;
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash, BOOL* found) noexcept override;
  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* memids,
                                     USHORT* found) noexcept override;
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) noexcept override;

  // ITypeComp (binding by name is not offered)
  HRESULT STDMETHODCALLTYPE Bind(LPOLESTR name, ULONG hash, WORD flags, ITypeInfo** info, DESCKIND* kind,
                                 BINDPTR* bind) noexcept override;
  HRESULT STDMETHODCALLTYPE BindType(LPOLESTR name, ULONG hash, ITypeInfo** info, ITypeComp** comp) noexcept override;

  const LibraryData& data() const { return data_; }
  const std::filesystem::path& origin() const { return origin_; }

  // The view of type `index` (dispatch view for duals unless
  // `interface_view`). Throws HResultError when a base in an imported
  // library cannot be read.
  TypeView& View(std::uint32_t index, bool interface_view);

  // A new ITypeInfo over a view.
  com::ComPtr<ITypeInfo> MakeTypeInfo(std::uint32_t index, bool interface_view);

  // The type an HREFTYPE names, as an ITypeInfo (imported ones through
  // their own library). TYPE_E_ELEMENTNOTFOUND for unknown values.
  HRESULT RefTypeInfo(HREFTYPE ref, ITypeInfo** info);

  // The type a reference-table entry names. Throws HResultError when an
  // imported library cannot be loaded.
  ResolvedType Resolve(std::uint32_t ref);

  // The imported library `import_index`, loaded on first use.
  com::ComPtr<ITypeLib> Import(std::size_t import_index);

  // Storage for description records that views point into: kept, at a
  // stable address, as long as the library. Safe from any thread.
  TYPEDESC& NewTypeDesc();
  PARAMDESCEX& NewDefault();

 private:
  LibraryData data_;
  std::filesystem::path origin_;
  TLIBATTR lib_attr_{};
  std::mutex mutex_;  // guards the lazily built members below
  std::vector<std::unique_ptr<TypeView>> views_;           // 2 per type: usual, interface view
  std::vector<com::ComPtr<ITypeLib>> imports_;
  std::deque<TYPEDESC> typedesc_nodes_;
  std::deque<PARAMDESCEX> defaults_;
  std::string cache_key_;  // guarded by the loader's cache mutex
};

}  // namespace zarvo::automation::typelib
