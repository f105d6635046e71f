/*
 * Answers ITypeInfo and ITypeComp calls for one TypeView of a TypeLibrary. It hands out pointers
 * into the view's prebuilt TYPEATTR, FUNCDESC and VARDESC records rather than copies, so the three
 * Release methods free nothing. Name lookups search the view's funcs, then its vars, and for a
 * function-table interface go on into its first base through the library's Resolve and
 * MakeTypeInfo. Invoke switches a dual to its function-table view, builds once per view a list of
 * members sorted by DISPID that merges inherited ones, picks one by invoke flags and passes it to
 * InvokeMember. Work that can throw runs inside com::Guarded, which the calls here use to turn a
 * thrown HResultError into the returned HRESULT.
 */
#include "typelib/type_info.h"

#include <algorithm>
#include <cstring>

#include "automation/oleauto.h"
#include "com/coapi.h"
#include "com/error.h"
#include "typelib/invoke.h"
#include "typelib/names.h"

namespace zarvo::automation::typelib {

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** attr) noexcept {
  if (attr == nullptr) return E_INVALIDARG;
  *attr = &view_.attr;
  return S_OK;
}

HRESULT TypeInfo::GetTypeComp(ITypeComp** comp) noexcept {
  if (comp == nullptr) return E_INVALIDARG;
  *comp = static_cast<ITypeComp*>(this);
  // The same object serves as its ITypeComp, so the interface handed out counts as one more
  // reference to this object.
  AddRef();
  return S_OK;
}

HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** desc) noexcept {
  if (desc == nullptr) return E_INVALIDARG;
  *desc = nullptr;
  // The index counts the view's own funcs, which in a dual's dispatch view begin with the
  // inherited ones; out of range leaves *desc null.
  if (index >= view_.funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
  *desc = &view_.funcs[index].desc;
  return S_OK;
}

HRESULT TypeInfo::GetVarDesc(UINT index, VARDESC** desc) noexcept {
  if (desc == nullptr) return E_INVALIDARG;
  *desc = nullptr;
  if (index >= view_.vars.size()) return TYPE_E_ELEMENTNOTFOUND;
  *desc = &view_.vars[index].desc;
  return S_OK;
}

HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* names, UINT max_names, UINT* name_count) noexcept {
  if (names == nullptr || name_count == nullptr) return E_INVALIDARG;
  *name_count = 0;
  // Functions are searched before variables, and the first entry with the DISPID wins. For a
  // function, names holds its name and then its parameter names, cut to max_names; e.g. names
  // {Add, a, b} with max_names 2 yields Add and a, with *name_count 2.
  return com::Guarded([&] {
    for (const FuncEntry& f : view_.funcs) {
      if (f.desc.memid != memid) continue;
      UINT n = 0;
      try {
        for (; n < max_names && n < f.names.size(); ++n) names[n] = AllocString(f.names[n]);
      } catch (...) {
        // If an allocation throws partway, the strings already written are freed before
        // rethrowing, so the caller never owns a partial list.
        for (UINT i = 0; i < n; ++i) SysFreeString(names[i]);
        throw;
      }
      *name_count = n;
      return;
    }
    for (const VarEntry& v : view_.vars) {
      if (v.desc.memid != memid) continue;
      // A variable has one name; with max_names 0 nothing is written and the count stays 0.
      if (max_names > 0) {
        names[0] = AllocString(v.name);
        *name_count = 1;
      }
      return;
    }
    // No function or variable has this DISPID.
    throw com::HResultError(TYPE_E_ELEMENTNOTFOUND);
  });
}

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) noexcept {
  if (ref == nullptr) return E_INVALIDARG;
  // -1 asks for the other half of a dual: only a dispatch view of a type flagged dual answers,
  // with an HREFTYPE naming this type's interface view; e.g. view index 5 gives (5 << 2) | 3 = 23,
  // which RefTypeInfo decodes.
  if (index == static_cast<UINT>(-1)) {
    if (view_.attr.typekind == TKIND_DISPATCH && (view_.data->flags & TYPEFLAG_FDUAL) != 0) {
      *ref = (view_.index << 2) | kLocalInterfaceView;
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  if (index >= view_.impl_refs.size()) return TYPE_E_ELEMENTNOTFOUND;
  *ref = view_.impl_refs[index];
  return S_OK;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* flags) noexcept {
  if (flags == nullptr) return E_INVALIDARG;
  // impl_refs and impl_flags are filled pairwise by the view builder, so an index valid for one is
  // valid for the other.
  if (index >= view_.impl_flags.size()) return TYPE_E_ELEMENTNOTFOUND;
  *flags = view_.impl_flags[index];
  return S_OK;
}

bool TypeInfo::FindName(std::u16string_view name, MEMBERID& memid, const FuncEntry*& func) {
  for (const FuncEntry& f : view_.funcs) {
    // Functions match on their own name (names[0]) only, never on parameter names; the first match
    // wins, functions before variables.
    if (NamesEqual(f.names[0], name)) {
      memid = f.desc.memid;
      func = &f;
      return true;
    }
  }
  for (const VarEntry& v : view_.vars) {
    if (NamesEqual(v.name, name)) {
      memid = v.desc.memid;
      func = nullptr;
      return true;
    }
  }
  // The function-table view also answers its bases' names.
  if (view_.attr.typekind == TKIND_INTERFACE && !view_.data->impls.empty()) {
    // Only the first implemented type is followed; a reference whose library cannot be read ends
    // the search with false.
    ResolvedType base = library_->Resolve(view_.data->impls[0].ref);
    if (base.library != nullptr) {
      // A fresh TypeInfo over the base's function-table view; the cast holds because MakeTypeInfo
      // builds a TypeInfo. The recursion climbs the chain until a type has no bases.
      com::ComPtr<ITypeInfo> info = base.library->MakeTypeInfo(base.index, true);
      return static_cast<TypeInfo*>(info.get())->FindName(name, memid, func);
    }
  }
  return false;
}

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT name_count, MEMBERID* ids) noexcept {
  if (names == nullptr || ids == nullptr || name_count == 0) return E_INVALIDARG;
  // Every slot starts as DISPID_UNKNOWN, so names that match nothing read that on return, even
  // when the call fails early.
  for (UINT i = 0; i < name_count; ++i) ids[i] = DISPID_UNKNOWN;
  if (names[0] == nullptr) return E_INVALIDARG;
  MEMBERID memid = MEMBERID_NIL;
  const FuncEntry* func = nullptr;
  HRESULT hr = com::Guarded([&] {
    // An unknown member name fails the whole call.
    if (!FindName(names[0], memid, func)) throw com::HResultError(DISP_E_UNKNOWNNAME);
  });
  if (FAILED(hr)) return hr;
  ids[0] = memid;
  // Named arguments: a parameter's DISPID is its position.
  HRESULT result = S_OK;
  // Further names are parameter names of the matched function; each gets its zero-based position,
  // so for names {Add, a, b} the name a maps to 0 and b to 1. A variable match leaves func null,
  // so every further name is unknown.
  for (UINT i = 1; i < name_count; ++i) {
    bool found = false;
    if (func != nullptr && names[i] != nullptr) {
      for (std::size_t p = 1; p < func->names.size(); ++p) {
        if (NamesEqual(func->names[p], names[i])) {
          ids[i] = static_cast<DISPID>(p - 1);
          found = true;
          break;
        }
      }
    }
    // One unknown parameter name makes the result DISP_E_UNKNOWNNAME, but the ids that were found
    // stay filled in.
    if (!found) result = DISP_E_UNKNOWNNAME;
  }
  return result;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                   BSTR* help_file) noexcept {
  // Every member reports the library's help file; MEMBERID_NIL asks about the type itself.
  const std::string& file = library_->data().help_file;
  if (memid == MEMBERID_NIL) {
    const TypeData& t = *view_.data;
    return com::Guarded([&] {
      SetDocumentation(t.name, t.help_string, t.help_context, file, name, doc_string, help_context, help_file);
    });
  }
  // Members are looked up by DISPID, functions before variables, in this view, whose funcs include
  // inherited ones in a dual's dispatch view.
  for (const FuncEntry& f : view_.funcs) {
    if (f.desc.memid == memid) {
      return com::Guarded([&] {
        SetDocumentation(f.data->name, f.data->help_string, f.data->help_context, file, name, doc_string,
                         help_context, help_file);
      });
    }
  }
  for (const VarEntry& v : view_.vars) {
    if (v.desc.memid == memid) {
      return com::Guarded([&] {
        SetDocumentation(v.data->name, v.data->help_string, v.data->help_context, file, name, doc_string,
                         help_context, help_file);
      });
    }
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfo::GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll_name, BSTR* name, WORD* ordinal) noexcept {
  if (dll_name) *dll_name = nullptr;
  if (name) *name = nullptr;
  if (ordinal) *ordinal = 0;
  return TYPE_E_BADMODULEKIND;  // only modules have entry points, and libraries here hold none
}

// Decoding the HREFTYPE, including the interface-view bits from GetRefTypeOfImplType(-1), is left
// to the library.
HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) noexcept { return library_->RefTypeInfo(ref, info); }

HRESULT TypeInfo::AddressOfMember(MEMBERID, INVOKEKIND, PVOID* address) noexcept {
  if (address) *address = nullptr;
  return TYPE_E_BADMODULEKIND;
}

HRESULT TypeInfo::CreateInstance(IUnknown* outer, REFIID iid, PVOID* object) noexcept {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  // Only a coclass can be created; its GUID is passed as the class id, asking for in-process
  // servers only.
  if (view_.attr.typekind != TKIND_COCLASS) return TYPE_E_WRONGTYPEKIND;
  return CoCreateInstance(view_.attr.guid, outer, CLSCTX_INPROC_SERVER, iid, object);
}

HRESULT TypeInfo::GetMops(MEMBERID, BSTR* mops) noexcept {
  // No marshalling opcodes are kept: the answer is a null string with S_OK.
  if (mops == nullptr) return E_INVALIDARG;
  *mops = nullptr;
  return S_OK;
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) noexcept {
  if (lib == nullptr) return E_INVALIDARG;
  *lib = static_cast<ITypeLib*>(library_.get());
  (*lib)->AddRef();
  // The index is the type's position in the library, the same for both views of a dual.
  if (index) *index = view_.index;
  return S_OK;
}

// Records handed out point into the view and are owned by the library, so there is nothing to
// free.
void TypeInfo::ReleaseTypeAttr(TYPEATTR*) noexcept {}
void TypeInfo::ReleaseFuncDesc(FUNCDESC*) noexcept {}
void TypeInfo::ReleaseVarDesc(VARDESC*) noexcept {}

HRESULT TypeInfo::Bind(LPOLESTR, ULONG, WORD, ITypeInfo** info, DESCKIND* kind, BINDPTR* bind) noexcept {
  // Out parameters are cleared before E_NOTIMPL so callers are left with no stale pointers.
  if (info) *info = nullptr;
  if (kind) *kind = DESCKIND_NONE;
  if (bind) bind->lpfuncdesc = nullptr;
  return E_NOTIMPL;
}

HRESULT TypeInfo::BindType(LPOLESTR, ULONG, ITypeInfo** info, ITypeComp** comp) noexcept {
  if (info) *info = nullptr;
  if (comp) *comp = nullptr;
  return E_NOTIMPL;
}

namespace {

// Appends the members callable through `view` to `out`: its own, then, for a
// function-table view, those of its bases whose DISPID it does not declare.
void CollectCallable(TypeLibrary& library, TypeView& view, std::vector<TypeView::Member>& out, int depth) {
  // own_begin marks where this view's own members start in out, so inherited DISPIDs are compared
  // only against them.
  const std::size_t own_begin = out.size();
  for (const TypeView::Member& m : view.members) out.push_back(m);
  // Stops past 64 levels, at a type with no bases, or at any view whose typekind is not
  // TKIND_INTERFACE; a dispatch view already lists its inherited functions.
  if (depth > 64 || view.data->impls.empty() || view.attr.typekind != TKIND_INTERFACE) return;
  ResolvedType base = library.Resolve(view.data->impls[0].ref);
  // A base that cannot be read, or is not an interface, adds nothing more.
  if (base.library == nullptr || base.data->kind != TKIND_INTERFACE) return;
  std::vector<TypeView::Member> inherited;
  CollectCallable(*base.library, base.library->View(base.index, true), inherited, depth + 1);
  const std::size_t own_end = out.size();
  for (const TypeView::Member& m : inherited) {
    bool declared = false;
    // A DISPID declared by the derived view hides every inherited member with it, whatever its
    // invoke kind; e.g. an own getter at 5 also hides an inherited putter at 5.
    for (std::size_t k = own_begin; k < own_end && !declared; ++k) declared = out[k].memid == m.memid;
    if (!declared) out.push_back(m);
  }
}

const std::vector<TypeView::Member>& DispatchMembers(TypeLibrary& library, TypeView& view) {
  // Built once per view under call_once, so concurrent Invoke calls share one list. stable_sort
  // keeps own members before inherited ones and keeps declaration order among equal DISPIDs, which
  // decides ties in FindMember.
  std::call_once(view.dispatch_once, [&] {
    std::vector<TypeView::Member> all;
    CollectCallable(library, view, all, 0);
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.memid < b.memid; });
    view.dispatch_members = std::move(all);
  });
  return view.dispatch_members;
}

// The member `memid` answering `flags` through `view`: among the members
// with that DISPID, the first kind that `flags` allows, in the order method,
// get, put, put-by-reference; null when there is none.
FuncEntry* FindMember(TypeLibrary& library, TypeView& view, MEMBERID memid, WORD flags) {
  const std::vector<TypeView::Member>& members = DispatchMembers(library, view);
  // The binary search relies on the list being sorted by memid; the probe's kind and func are
  // ignored by the comparator.
  auto [first, last] = std::equal_range(members.begin(), members.end(), TypeView::Member{memid, INVOKE_FUNC, nullptr},
                                        [](const auto& a, const auto& b) { return a.memid < b.memid; });
  FuncEntry* best = nullptr;
  // 0x10 is above every invoke bit (1, 2, 4, 8), so the first allowed member is taken and a lower
  // bit then replaces it; e.g. flags METHOD|PROPERTYGET with a getter and a method at that DISPID
  // picks the method (1 < 2).
  WORD best_flag = 0x10;
  for (auto m = first; m != last; ++m) {
    WORD flag = static_cast<WORD>(m->kind);  // INVOKE_* equal the DISPATCH_* bits
    if ((flags & flag) != 0 && flag < best_flag) {
      best = m->func;
      best_flag = flag;
    }
  }
  return best;
}

}  // namespace

HRESULT TypeInfo::Invoke(PVOID instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, UINT* arg_error) noexcept {
  if (instance == nullptr || params == nullptr) return E_INVALIDARG;
  // Named arguments must be a subset of the arguments, and a nonzero count needs its array.
  if (params->cArgs < params->cNamedArgs || (params->cArgs > 0 && params->rgvarg == nullptr) ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  if (view_.attr.typekind == TKIND_DISPATCH && (view_.data->flags & TYPEFLAG_FDUAL) == 0) {
    // A pure dispinterface has no function table to call through.
    return DISP_E_MEMBERNOTFOUND;
  }
  // Other kinds, such as coclass, enum or alias, have no callable members.
  if (view_.attr.typekind != TKIND_DISPATCH && view_.attr.typekind != TKIND_INTERFACE) return DISP_E_MEMBERNOTFOUND;
  FuncEntry* func = nullptr;
  HRESULT hr = com::Guarded([&] {
    // A dual interface is called through its function-table view.
    TypeView* table = &view_;
    // The function-table view pointer is cached in this view. Two threads may both fetch it, but
    // View returns the one stored view for a slot, so either store writes the same pointer;
    // acquire and release make the view's contents visible with it.
    if (view_.attr.typekind == TKIND_DISPATCH) {
      table = view_.function_table.load(std::memory_order_acquire);
      if (table == nullptr) {
        table = &library_->View(view_.index, true);
        view_.function_table.store(table, std::memory_order_release);
      }
    }
    TypeView& view = *table;
    // Lookup may build views or load imports, so it runs inside Guarded where thrown errors become
    // the returned HRESULT.
    func = FindMember(*library_.get(), view, memid, flags);
  });
  if (FAILED(hr)) return hr;
  if (func == nullptr) return DISP_E_MEMBERNOTFOUND;
  try {
    // Errors thrown while invoking become an HRESULT rather than leaving this noexcept method.
    return InvokeMember(*func, instance, flags, params, result, exception, arg_error);
  } catch (...) {
    return com::HResultFromException();
  }
}

}  // namespace zarvo::automation::typelib
