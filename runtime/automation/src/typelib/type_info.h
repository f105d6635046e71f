// The runtime's ITypeInfo: a small view over one type of a TypeLibrary in
// one of its views (see type_view.h), keeping its library alive.
#pragma once

#include "automation/typeinfo.h"
#include "com/com_ptr.h"
#include "com/implements.h"
#include "typelib/type_library.h"
#include "typelib/type_view.h"

namespace zarvo::automation::typelib {

// One object serves both ITypeInfo and ITypeComp; GetTypeComp hands out this same object.
class TypeInfo final : public com::Implements<TypeInfo, ITypeInfo, ITypeComp> {
 public:
  // view must belong to library: it lives in the library's views_, and the ComPtr keeps the
  // library, and so the view and every record pointer handed out, alive for this object's
  // lifetime.
  TypeInfo(com::ComPtr<TypeLibrary> library, TypeView& view) : library_(std::move(library)), view_(view) {}

  // ITypeInfo
  HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** attr) noexcept override;
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) noexcept override;
  // The index counts the view's functions, which in a dual's dispatch view include inherited ones
  // first.
  HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** desc) noexcept override;
  HRESULT STDMETHODCALLTYPE GetVarDesc(UINT index, VARDESC** desc) noexcept override;
  HRESULT STDMETHODCALLTYPE GetNames(MEMBERID memid, BSTR* names, UINT max_names, UINT* name_count) noexcept override;
  HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT index, HREFTYPE* ref) noexcept override;
  HRESULT STDMETHODCALLTYPE GetImplTypeFlags(UINT index, INT* flags) noexcept override;
  // Only the first name is a member name; later ones are matched as that function's parameters,
  // each getting its zero-based position as DISPID.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT name_count, MEMBERID* ids) noexcept override;
  // Calls through the function-table view; a pure dispinterface answers DISP_E_MEMBERNOTFOUND.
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
  // These three free nothing: the records handed out belong to the view.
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

  // Keeps the library, and so view_, alive.
  com::ComPtr<TypeLibrary> library_;
  // Not owned: a slot of the library's views_ owns it.
  TypeView& view_;
};

}  // namespace zarvo::automation::typelib
