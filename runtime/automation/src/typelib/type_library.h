// The runtime's ITypeLib and ITypeInfo objects over one decoded library.
//
// A TypeLibrary owns its LibraryData and every description record it hands
// out (TYPEATTR, FUNCDESC, VARDESC, TLIBATTR), built once per type and view
// on first use; ITypeInfo objects are small views that keep their library
// alive. A dual interface has two views, as on the platform: the dispatch
// view (TKIND_DISPATCH: what GetTypeInfo and GetTypeInfoOfGuid answer; all
// members including those of IUnknown and IDispatch, each [retval]
// parameter turned into the result) and the interface view (TKIND_INTERFACE:
// the function table, reached with GetRefTypeOfImplType(-1)).
//
// HREFTYPE values: (ref << 2) names entry `ref` of the library's reference
// table; (index << 2) | 1 this library's type `index` in its usual view;
// (index << 2) | 3 the interface view of dual type `index`.
#pragma once

#include <ffi.h>

#include <atomic>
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

namespace zarvo::automation::typelib {

// The dispatch code's functions are internal to the automation library:
// calls between its units bind directly, not through the symbol table (a
// late-bound call crosses several of them).
#define ZARVO_INTERNAL __attribute__((visibility("hidden")))

class TypeLibrary;
// Call plans are internal to the dispatch code (call_plan.h).
struct CallPlan;
struct CallPlanDeleter {
  void operator()(CallPlan* plan) const noexcept;
};

// One member as a view shows it: its record, the names GetNames reports and
// the call plan Invoke builds for it on first use.
struct FuncEntry {
  FUNCDESC desc{};
  std::vector<ELEMDESC> params;
  std::vector<std::u16string> names;  // member, then its parameters (up to the first unnamed one)
  const FuncData* data = nullptr;
  const TypeLibrary* owner = nullptr;  // library whose reference table the data uses
  // Built on the first Invoke; `plan_ready` publishes it without a lock.
  std::mutex plan_mutex;
  std::unique_ptr<CallPlan, CallPlanDeleter> plan;
  std::atomic<const CallPlan*> plan_ready{nullptr};
  HRESULT plan_error = S_OK;
};

struct VarEntry {
  VARDESC desc{};
  VARIANT value{};
  std::u16string name;
  const VarData* data = nullptr;
};

// One type in one view: the records and lookup tables its ITypeInfo serves.
struct TypeView {
  TYPEATTR attr{};
  const TypeData* data = nullptr;
  std::uint32_t index = 0;
  bool interface_view = false;  // the function-table view of a dual interface
  std::deque<FuncEntry> funcs;
  // The same members in one contiguous table, for Invoke's lookup.
  struct Member {
    MEMBERID memid;
    INVOKEKIND kind;
    FuncEntry* func;
  };
  std::vector<Member> members;
  // Invoke's lookup table: the members callable through this view, its own
  // and those it inherits, sorted by DISPID. A DISPID belongs to the most
  // derived interface that declares it. Built on the first Invoke.
  std::once_flag dispatch_once;
  std::vector<Member> dispatch_members;
  std::deque<VarEntry> vars;
  std::vector<HREFTYPE> impl_refs;
  std::vector<INT> impl_flags;
  std::u16string name;
  // A dual interface's dispatch view: its function-table view, once looked up.
  std::atomic<TypeView*> function_table{nullptr};
};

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

 private:
  void BuildView(TypeView& view);
  void AddFunc(TypeView& view, const TypeLibrary& owner, const FuncData& f, bool dispatch_view, bool dispinterface);
  void BuildTypeDesc(const TypeSpec& type_spec, std::size_t at, TYPEDESC& out, const TypeLibrary& owner);
  void AddInheritedDispatchFuncs(TypeView& view, const TypeData& type, int depth);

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

class TypeInfo final : public com::Implements<TypeInfo, ITypeInfo, ITypeComp> {
 public:
  TypeInfo(com::ComPtr<TypeLibrary> library, TypeView& view) : library_(std::move(library)), view_(view) {}

  // ITypeInfo
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) noexcept override;
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) noexcept override;
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** desc) noexcept override;
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT max_names, UINT* name_count) noexcept override;
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) noexcept override;
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) noexcept override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT name_count, MEMBERID* ids) noexcept override;
  HRESULT STDMETHODCALLTYPE Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* arg_error) noexcept override;
  HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                             BSTR* help_file) noexcept override;
  HRESULT STDMETHODCALLTYPE GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dll_name, BSTR* name,
                                        WORD* ordinal) noexcept override;
  HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) noexcept override;
  HRESULT STDMETHODCALLTYPE AddressOfMember(MEMBERID memid, INVOKEKIND kind, PVOID* address) noexcept override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, PVOID* object) noexcept override;
  HRESULT STDMETHODCALLTYPE GetMops(MEMBERID memid, BSTR* mops) noexcept override;
  HRESULT STDMETHODCALLTYPE GetContainingTypeLib(ITypeLib** lib, UINT* index) noexcept override;
  void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR* attr) noexcept override;
  void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC* desc) noexcept override;
  void STDMETHODCALLTYPE ReleaseVarDesc(VARDESC* desc) noexcept override;

  // ITypeComp (binding by name is not offered)
  HRESULT STDMETHODCALLTYPE Bind(LPOLESTR name, ULONG hash, WORD flags, ITypeInfo** info, DESCKIND* kind,
                                 BINDPTR* bind) noexcept override;
  HRESULT STDMETHODCALLTYPE BindType(LPOLESTR name, ULONG hash, ITypeInfo** info, ITypeComp** comp) noexcept override;

  TypeLibrary& library() const { return *library_.get(); }
  TypeView& view() const { return view_; }

 private:
  // Name lookup through the view and then its bases.
  bool FindName(std::u16string_view name, MEMBERID& memid, const FuncEntry*& func);

  com::ComPtr<TypeLibrary> library_;
  TypeView& view_;
};

// Case-insensitive comparison of member and type names (ASCII and Latin-1
// letters fold; that covers every name the compiler accepts).
bool NamesEqual(std::u16string_view a, std::u16string_view b);

// Invokes `func` (from an interface view) on `instance`; see ITypeInfo::Invoke.
ZARVO_INTERNAL HRESULT InvokeMember(FuncEntry& func, void* instance, WORD flags, DISPPARAMS* params,
                                    VARIANT* result, EXCEPINFO* exception, UINT* arg_error);

}  // namespace zarvo::automation::typelib
