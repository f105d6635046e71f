/*
 * Serves ITypeLib over one decoded LibraryData, building each type's TypeView lazily in one of two
 * slots per type (the usual view, and the interface view that only duals use) and making a new
 * TypeInfo over a view on each request. References between types go through Resolve, which follows
 * the reference table into this library or into an imported one that Import loads on first use.
 * RefTypeInfo decodes an HREFTYPE's low bits to choose a reference-table entry, a local type or a
 * dual's interface view. One mutex guards the lazily filled views_ and imports_ and the deques
 * holding TYPEDESC and PARAMDESCEX records that views point into.
 */
#include "typelib/type_library.h"

#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/coapi.h"
#include "com/error.h"
#include "text/code_page.h"
#include "typelib/loader.h"
#include "typelib/names.h"
#include "typelib/type_info.h"

namespace zarvo::automation::typelib {

TypeLibrary::TypeLibrary(LibraryData data, std::filesystem::path origin)
    : data_(std::move(data)), origin_(std::move(origin)) {
  // The library attribute record is filled once here, so GetLibAttr can hand out a pointer to it.
  lib_attr_.guid = data_.guid;
  lib_attr_.lcid = data_.lcid;
  lib_attr_.syskind = data_.syskind;
  lib_attr_.wMajorVerNum = data_.major;
  lib_attr_.wMinorVerNum = data_.minor;
  lib_attr_.wLibFlags = data_.flags;
  // Slot index*2 holds the usual view and index*2+1 the interface view; all start empty and View
  // fills them.
  views_.resize(data_.types.size() * 2);
  // One empty slot per import, filled by Import.
  imports_.resize(data_.imports.size());
}

TypeLibrary::~TypeLibrary() {
  // Default values may own a BSTR made by the view builder, so each is cleared before the deque
  // goes.
  for (PARAMDESCEX& d : defaults_) VariantClear(&d.varDefaultValue);
}

UINT TypeLibrary::GetTypeInfoCount() noexcept { return static_cast<UINT>(data_.types.size()); }

HRESULT TypeLibrary::GetTypeInfo(UINT index, ITypeInfo** info) noexcept {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  if (index >= data_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
  return com::Guarded([&] { *info = MakeTypeInfo(index, false).detach(); });
}

HRESULT TypeLibrary::GetTypeInfoType(UINT index, TYPEKIND* kind) noexcept {
  if (kind == nullptr) return E_INVALIDARG;
  if (index >= data_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
  *kind = IsDual(data_.types[index]) ? TKIND_DISPATCH : data_.types[index].kind;
  return S_OK;
}

HRESULT TypeLibrary::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) noexcept {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  for (std::size_t i = 0; i < data_.types.size(); ++i) {
    // The null GUID never matches, so a type without a GUID cannot be found this way; the first
    // match wins.
    if (data_.types[i].guid == guid && guid != GUID_NULL) return GetTypeInfo(static_cast<UINT>(i), info);
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeLibrary::GetLibAttr(TLIBATTR** attr) noexcept {
  if (attr == nullptr) return E_INVALIDARG;
  *attr = &lib_attr_;
  return S_OK;
}

HRESULT TypeLibrary::GetTypeComp(ITypeComp** comp) noexcept {
  if (comp == nullptr) return E_INVALIDARG;
  *comp = static_cast<ITypeComp*>(this);
  AddRef();
  return S_OK;
}

HRESULT TypeLibrary::GetDocumentation(INT index, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                      BSTR* help_file) noexcept {
  // -1 asks about the library itself; e.g. with 3 types the valid indexes are -1, 0, 1 and 2.
  if (index < -1 || (index >= 0 && static_cast<std::size_t>(index) >= data_.types.size())) return TYPE_E_ELEMENTNOTFOUND;
  return com::Guarded([&] {
    if (index == -1) {
      SetDocumentation(data_.name, data_.help_string, data_.help_context, data_.help_file, name, doc_string,
                       help_context, help_file);
    } else {
      const TypeData& t = data_.types[static_cast<std::size_t>(index)];
      SetDocumentation(t.name, t.help_string, t.help_context, data_.help_file, name, doc_string, help_context,
                       help_file);
    }
  });
}

HRESULT TypeLibrary::IsName(LPOLESTR name, ULONG, BOOL* found) noexcept {
  if (name == nullptr || found == nullptr) return E_INVALIDARG;
  *found = FALSE;
  std::u16string_view wanted(name);
  auto check = [&](const std::string& candidate) {
    // Each stored UTF-8 name is widened before comparing; search goes type by type through the
    // type name, each function's name and its named parameters, then variables, stopping at the
    // first match, where the caller's buffer is overwritten in place.
    std::u16string wide = text::Utf8ToWide(candidate);
    if (NamesEqual(wide, wanted)) {
      // The platform hands back the stored spelling.
      std::memcpy(name, wide.data(), wide.size() * sizeof(char16_t));
      *found = TRUE;
      return true;
    }
    return false;
  };
  return com::Guarded([&] {
    for (const TypeData& t : data_.types) {
      if (check(t.name)) return;
      for (const FuncData& f : t.funcs) {
        if (check(f.name)) return;
        for (const ParamData& p : f.params) {
          if (!p.name.empty() && check(p.name)) return;
        }
      }
      for (const VarData& v : t.vars) {
        if (check(v.name)) return;
      }
    }
  });
}

HRESULT TypeLibrary::FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* memids, USHORT* found) noexcept {
  // *found gives the capacity of infos and memids on entry and the number filled on return; 0 is
  // rejected.
  if (name == nullptr || infos == nullptr || memids == nullptr || found == nullptr || *found == 0) return E_INVALIDARG;
  std::u16string_view wanted(name);
  USHORT capacity = *found;
  USHORT count = 0;
  HRESULT hr = com::Guarded([&] {
    for (std::size_t i = 0; i < data_.types.size() && count < capacity; ++i) {
      const TypeData& t = data_.types[i];
      MEMBERID memid = MEMBERID_NIL;
      // A type matches by its own name (memid stays MEMBERID_NIL) or by its first function, then
      // variable, with that name; each type yields at most one entry, and the search stops once
      // capacity entries are filled.
      bool match = NamesEqual(text::Utf8ToWide(t.name), wanted);
      for (const FuncData& f : t.funcs) {
        if (!match && NamesEqual(text::Utf8ToWide(f.name), wanted)) match = true, memid = f.memid;
      }
      for (const VarData& v : t.vars) {
        if (!match && NamesEqual(text::Utf8ToWide(v.name), wanted)) match = true, memid = v.memid;
      }
      if (match) {
        infos[count] = MakeTypeInfo(static_cast<std::uint32_t>(i), false).detach();
        memids[count] = memid;
        ++count;
      }
    }
  });
  // On failure each ITypeInfo already handed out is released and 0 is reported, so the caller owns
  // nothing.
  if (FAILED(hr)) {
    for (USHORT i = 0; i < count; ++i) infos[i]->Release();
    count = 0;
  }
  *found = count;
  return hr;
}

void TypeLibrary::ReleaseTLibAttr(TLIBATTR*) noexcept {}

HRESULT TypeLibrary::Bind(LPOLESTR, ULONG, WORD, ITypeInfo** info, DESCKIND* kind, BINDPTR* bind) noexcept {
  if (info) *info = nullptr;
  if (kind) *kind = DESCKIND_NONE;
  if (bind) bind->lpfuncdesc = nullptr;
  return E_NOTIMPL;
}

HRESULT TypeLibrary::BindType(LPOLESTR, ULONG, ITypeInfo** info, ITypeComp** comp) noexcept {
  if (info) *info = nullptr;
  if (comp) *comp = nullptr;
  return E_NOTIMPL;
}

com::ComPtr<ITypeLib> TypeLibrary::Import(std::size_t import_index) {
  // The mutex is held across the load, so concurrent callers do not load the same import twice.
  std::lock_guard lock(mutex_);
  // A library that could not be found is looked for again next time: it
  // may have been registered since.
  if (!imports_[import_index]) imports_[import_index] = LoadImport(data_.imports[import_index], origin_);
  return imports_[import_index];
}

ResolvedType TypeLibrary::Resolve(std::uint32_t ref) {
  // at() throws for an index past the reference table.
  const TypeRef& r = data_.refs.at(ref);
  ResolvedType out;
  out.guid = r.guid;
  // A negative import_index marks a type of this library, found directly by type_index.
  if (r.import_index < 0) {
    out.library = this;
    out.index = r.type_index;
    out.data = &data_.types[r.type_index];
    out.guid = out.data->guid;
    return out;
  }
  com::ComPtr<ITypeLib> lib = Import(static_cast<std::size_t>(r.import_index));
  // Only libraries of this TypeLibrary class can be searched; any other ITypeLib, or a null one,
  // yields an empty result.
  auto* ours = dynamic_cast<TypeLibrary*>(lib.get());
  if (ours == nullptr) return out;
  const LibraryData& other = ours->data();
  for (std::size_t i = 0; i < other.types.size(); ++i) {
    const TypeData& t = other.types[i];
    // An imported type is matched by GUID when the reference has one, else by name.
    if ((r.guid != GUID_NULL && t.guid == r.guid) || (r.guid == GUID_NULL && t.name == r.name)) {
      out.library = ours;
      out.index = static_cast<std::uint32_t>(i);
      out.data = &t;
      return out;
    }
  }
  return out;
}

HRESULT TypeLibrary::RefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  return com::Guarded([&] {
    // The low two bits choose the kind and the rest is the value; e.g. 23 gives value 5 with bits
    // 3, the interface view of type 5, and 20 gives reference-table entry 5.
    std::uint32_t value = ref >> 2;
    switch (ref & 3) {
      case 0: {
        if (value >= data_.refs.size()) throw com::HResultError(TYPE_E_ELEMENTNOTFOUND);
        const TypeRef& r = data_.refs[value];
        if (r.import_index < 0) {
          *info = MakeTypeInfo(r.type_index, false).detach();
          return;
        }
        com::ComPtr<ITypeLib> lib = Import(static_cast<std::size_t>(r.import_index));
        // An import that cannot be loaded fails; one that is not a TypeLibrary of this class is
        // asked by GUID instead.
        if (!lib) throw com::HResultError(TYPE_E_CANTLOADLIBRARY);
        ResolvedType target = Resolve(value);
        if (target.library != nullptr) {
          *info = target.library->MakeTypeInfo(target.index, false).detach();
          return;
        }
        com::ThrowIfFailed(lib->GetTypeInfoOfGuid(r.guid, info));
        return;
      }
      case kLocalType:
      case kLocalInterfaceView:
        if (value >= data_.types.size()) throw com::HResultError(TYPE_E_ELEMENTNOTFOUND);
        *info = MakeTypeInfo(value, (ref & 3) == kLocalInterfaceView && IsDual(data_.types[value])).detach();
        return;
      default:
        throw com::HResultError(TYPE_E_ELEMENTNOTFOUND);
    }
  });
}

com::ComPtr<ITypeInfo> TypeLibrary::MakeTypeInfo(std::uint32_t index, bool interface_view) {
  TypeView& view = View(index, interface_view);
  // The new TypeInfo holds its own reference to this library.
  com::ComPtr<TypeLibrary> self(this);
  return com::Make<TypeInfo>(std::move(self), view);
}

TypeView& TypeLibrary::View(std::uint32_t index, bool interface_view) {
  const TypeData& t = data_.types.at(index);
  // Non-dual types have only the usual view, so asking for the interface view shares slot index*2.
  if (!IsDual(t)) interface_view = false;
  std::size_t slot = index * 2 + (interface_view ? 1 : 0);
  {
    std::lock_guard lock(mutex_);
    // The lock is dropped before building, since Build also calls NewTypeDesc and NewDefault,
    // which take this mutex.
    if (views_[slot]) return *views_[slot];
  }
  auto view = std::make_unique<TypeView>();
  view->data = &t;
  view->index = index;
  view->interface_view = interface_view;
  ViewBuilder(*this).Build(*view);  // may load imports: outside the lock
  std::lock_guard lock(mutex_);
  // Two threads may build the same view; the first stored wins and the other is dropped, so every
  // caller gets the same view.
  if (!views_[slot]) views_[slot] = std::move(view);
  return *views_[slot];
}

TYPEDESC& TypeLibrary::NewTypeDesc() {
  std::lock_guard lock(mutex_);
  // A deque keeps existing elements at their addresses when it grows at the end, so pointers held
  // by views stay valid.
  return typedesc_nodes_.emplace_back();
}

PARAMDESCEX& TypeLibrary::NewDefault() {
  std::lock_guard lock(mutex_);
  return defaults_.emplace_back();
}

}  // namespace zarvo::automation::typelib
