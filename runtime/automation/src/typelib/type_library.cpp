#include "typelib/type_library.h"

#include <algorithm>
#include <cstring>

#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/coapi.h"
#include "com/error.h"
#include "text/code_page.h"
#include "typelib/loader.h"

namespace zarvo::automation::typelib {

namespace {

constexpr HREFTYPE kLocalType = 1;
constexpr HREFTYPE kLocalInterfaceView = 3;

char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

BSTR AllocString(const std::u16string& s) {
  BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  if (b == nullptr) throw std::bad_alloc();
  return b;
}

// Fills the optional out-strings of GetDocumentation.
void SetDocumentation(const std::string& name, const std::string& doc, std::uint32_t context, const std::string& file,
                      BSTR* name_out, BSTR* doc_out, DWORD* context_out, BSTR* file_out) {
  BSTR n = nullptr, d = nullptr, f = nullptr;
  try {
    if (name_out) n = AllocString(text::Utf8ToWide(name));
    if (doc_out && !doc.empty()) d = AllocString(text::Utf8ToWide(doc));
    if (file_out && !file.empty()) f = AllocString(text::Utf8ToWide(file));
  } catch (...) {
    SysFreeString(n);
    SysFreeString(d);
    throw;
  }
  if (name_out) *name_out = n;
  if (doc_out) *doc_out = d;
  if (context_out) *context_out = context;
  if (file_out) *file_out = f;
}

bool IsDual(const TypeData& t) { return t.kind == TKIND_INTERFACE && (t.flags & TYPEFLAG_FDUAL) != 0; }

}  // namespace

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// ---- TypeLibrary ------------------------------------------------------------

TypeLibrary::TypeLibrary(LibraryData data, std::filesystem::path origin)
    : data_(std::move(data)), origin_(std::move(origin)) {
  lib_attr_.guid = data_.guid;
  lib_attr_.lcid = data_.lcid;
  lib_attr_.syskind = data_.syskind;
  lib_attr_.wMajorVerNum = data_.major;
  lib_attr_.wMinorVerNum = data_.minor;
  lib_attr_.wLibFlags = data_.flags;
  views_.resize(data_.types.size() * 2);
  imports_.resize(data_.imports.size());
}

TypeLibrary::~TypeLibrary() {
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
  if (name == nullptr || infos == nullptr || memids == nullptr || found == nullptr || *found == 0) return E_INVALIDARG;
  std::u16string_view wanted(name);
  USHORT capacity = *found;
  USHORT count = 0;
  HRESULT hr = com::Guarded([&] {
    for (std::size_t i = 0; i < data_.types.size() && count < capacity; ++i) {
      const TypeData& t = data_.types[i];
      MEMBERID memid = MEMBERID_NIL;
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
  std::lock_guard lock(mutex_);
  // A library that could not be found is looked for again next time: it
  // may have been registered since.
  if (!imports_[import_index]) imports_[import_index] = LoadImport(data_.imports[import_index], origin_);
  return imports_[import_index];
}

ResolvedType TypeLibrary::Resolve(std::uint32_t ref) {
  const TypeRef& r = data_.refs.at(ref);
  ResolvedType out;
  out.guid = r.guid;
  if (r.import_index < 0) {
    out.library = this;
    out.index = r.type_index;
    out.data = &data_.types[r.type_index];
    out.guid = out.data->guid;
    return out;
  }
  com::ComPtr<ITypeLib> lib = Import(static_cast<std::size_t>(r.import_index));
  auto* ours = dynamic_cast<TypeLibrary*>(lib.get());
  if (ours == nullptr) return out;
  const LibraryData& other = ours->data();
  for (std::size_t i = 0; i < other.types.size(); ++i) {
    const TypeData& t = other.types[i];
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
  com::ComPtr<TypeLibrary> self(this);
  return com::Make<TypeInfo>(std::move(self), view);
}

TypeView& TypeLibrary::View(std::uint32_t index, bool interface_view) {
  const TypeData& t = data_.types.at(index);
  if (!IsDual(t)) interface_view = false;
  std::size_t slot = index * 2 + (interface_view ? 1 : 0);
  {
    std::lock_guard lock(mutex_);
    if (views_[slot]) return *views_[slot];
  }
  auto view = std::make_unique<TypeView>();
  view->data = &t;
  view->index = index;
  view->interface_view = interface_view;
  BuildView(*view);  // may load imports: outside the lock
  std::lock_guard lock(mutex_);
  if (!views_[slot]) views_[slot] = std::move(view);
  return *views_[slot];
}

void TypeLibrary::BuildTypeDesc(const TypeSpec& type_spec, std::size_t at, TYPEDESC& out, const TypeLibrary& owner) {
  out.vt = type_spec.chain[at];
  if (out.vt == VT_PTR || out.vt == VT_SAFEARRAY) {
    TYPEDESC* inner;
    {
      std::lock_guard lock(mutex_);
      inner = &typedesc_nodes_.emplace_back();
    }
    BuildTypeDesc(type_spec, at + 1, *inner, owner);
    out.lptdesc = inner;
  } else if (out.vt == VT_USERDEFINED) {
    // References of an inherited member (from another library) are only
    // meaningful in that library's table: those members use built-in types.
    out.hreftype = &owner == this ? type_spec.ref << 2 : 0;
  } else {
    out.lptdesc = nullptr;
  }
}

void TypeLibrary::AddFunc(TypeView& view, const TypeLibrary& owner, const FuncData& f, bool dispatch_view,
                          bool dispinterface) {
  FuncEntry& e = view.funcs.emplace_back();
  e.data = &f;
  e.owner = &owner;
  e.names.push_back(text::Utf8ToWide(f.name));
  FUNCDESC& d = e.desc;
  d.memid = f.memid;
  d.funckind = dispatch_view ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
  d.invkind = f.invkind;
  d.callconv = CC_STDCALL;
  d.wFuncFlags = f.flags;
  d.oVft = dispinterface ? 0 : static_cast<SHORT>(f.vtable_slot * sizeof(void*));

  std::size_t count = f.params.size();
  const TypeSpec* result = &f.result;
  bool retval_to_result = dispatch_view && !dispinterface && count > 0 &&
                          (f.params.back().flags & PARAMFLAG_FRETVAL) != 0;
  TypeSpec void_result;
  if (retval_to_result) {
    --count;
  } else if (dispatch_view && !dispinterface && f.result.leaf() == VT_HRESULT && f.result.chain.size() == 1) {
    void_result.chain = {VT_VOID};
    result = &void_result;
  }
  if (retval_to_result) {
    BuildTypeDesc(f.params.back().type, 1, d.elemdescFunc.tdesc, owner);  // what the retval pointer points to
  } else {
    BuildTypeDesc(*result, 0, d.elemdescFunc.tdesc, owner);
  }
  e.params.resize(count);
  bool named = true;
  for (std::size_t i = 0; i < count; ++i) {
    const ParamData& p = f.params[i];
    ELEMDESC& ed = e.params[i];
    BuildTypeDesc(p.type, 0, ed.tdesc, owner);
    ed.paramdesc.wParamFlags = p.flags;
    ed.paramdesc.pparamdescex = nullptr;
    if (p.default_value) {
      PARAMDESCEX* ex;
      {
        std::lock_guard lock(mutex_);
        ex = &defaults_.emplace_back();
      }
      ex->cBytes = sizeof(PARAMDESCEX);
      VariantInit(&ex->varDefaultValue);
      const ConstantValue& c = *p.default_value;
      VARIANT& v = ex->varDefaultValue;
      switch (c.vt) {
        case VT_BSTR: v.bstrVal = AllocString(text::Utf8ToWide(c.text)); v.vt = VT_BSTR; break;
        case VT_R8: v.dblVal = c.real; v.vt = VT_R8; break;
        case VT_BOOL: v.boolVal = c.integer != 0 ? VARIANT_TRUE : VARIANT_FALSE; v.vt = VT_BOOL; break;
        default: v.lVal = static_cast<LONG>(c.integer); v.vt = VT_I4; break;
      }
      ed.paramdesc.pparamdescex = ex;
    }
    if ((p.flags & PARAMFLAG_FOPT) != 0 && (p.flags & PARAMFLAG_FHASDEFAULT) == 0) ++d.cParamsOpt;
    if (p.name.empty()) named = false;
    if (named) e.names.push_back(text::Utf8ToWide(p.name));
  }
  d.cParams = static_cast<SHORT>(count);
  d.lprgelemdescParam = count == 0 ? nullptr : e.params.data();
}

// The members a dual interface's dispatch view inherits: every function of
// every base, outermost first.
void TypeLibrary::AddInheritedDispatchFuncs(TypeView& view, const TypeData& type, int depth) {
  if (type.impls.empty() || depth > 64) return;
  ResolvedType base = Resolve(type.impls[0].ref);
  if (base.library == nullptr) {
    throw com::HResultError(TYPE_E_CANTLOADLIBRARY, "base interface " + data_.refs[type.impls[0].ref].name +
                                                        " lives in a library that cannot be loaded");
  }
  base.library->AddInheritedDispatchFuncs(view, *base.data, depth + 1);
  for (const FuncData& f : base.data->funcs) AddFunc(view, *base.library, f, true, false);
}

void TypeLibrary::BuildView(TypeView& view) {
  const TypeData& t = *view.data;
  bool dual = IsDual(t);
  bool dispatch_view = t.kind == TKIND_DISPATCH || (dual && !view.interface_view);
  view.name = text::Utf8ToWide(t.name);
  TYPEATTR& a = view.attr;
  a.guid = t.guid;
  a.lcid = data_.lcid;
  a.memidConstructor = MEMBERID_NIL;
  a.memidDestructor = MEMBERID_NIL;
  a.typekind = dispatch_view ? TKIND_DISPATCH : t.kind;
  a.wTypeFlags = t.flags;
  a.wMajorVerNum = t.major;
  a.wMinorVerNum = t.minor;
  a.cbAlignment = sizeof(void*);
  a.cbSizeInstance = sizeof(void*);

  switch (t.kind) {
    case TKIND_INTERFACE:
      if (dispatch_view) {
        AddInheritedDispatchFuncs(view, t, 0);
        for (const FuncData& f : t.funcs) AddFunc(view, *this, f, true, false);
        a.cbSizeVft = 7 * sizeof(void*);
        // The dispatch view implements IDispatch (through the interface's
        // own base chain); -1 reaches the function-table view.
        view.impl_refs.push_back(t.impls.empty() ? 0 : t.impls[0].ref << 2);
        view.impl_flags.push_back(0);
      } else {
        for (const FuncData& f : t.funcs) AddFunc(view, *this, f, false, false);
        a.cbSizeVft = static_cast<WORD>((t.inherited_slots + t.funcs.size()) * sizeof(void*));
        for (const ImplData& i : t.impls) {
          view.impl_refs.push_back(i.ref << 2);
          view.impl_flags.push_back(i.flags);
        }
      }
      break;
    case TKIND_DISPATCH:
      for (const FuncData& f : t.funcs) AddFunc(view, *this, f, true, true);
      a.cbSizeVft = 7 * sizeof(void*);
      for (const ImplData& i : t.impls) {
        view.impl_refs.push_back(i.ref << 2);
        view.impl_flags.push_back(i.flags);
      }
      break;
    case TKIND_COCLASS:
      for (const ImplData& i : t.impls) {
        view.impl_refs.push_back(i.ref << 2);
        view.impl_flags.push_back(i.flags);
      }
      break;
    case TKIND_ENUM:
      a.cbSizeInstance = 4;
      a.cbAlignment = 4;
      break;
    case TKIND_ALIAS:
      BuildTypeDesc(t.alias, 0, a.tdescAlias, *this);
      break;
    default:
      break;
  }
  for (const VarData& v : t.vars) {
    VarEntry& e = view.vars.emplace_back();
    e.data = &v;
    e.name = text::Utf8ToWide(v.name);
    VARDESC& d = e.desc;
    d.memid = v.memid;
    d.varkind = v.kind;
    d.wVarFlags = v.flags;
    BuildTypeDesc(v.type, 0, d.elemdescVar.tdesc, *this);
    if (v.kind == VAR_CONST) {
      VariantInit(&e.value);
      e.value.vt = VT_I4;
      e.value.lVal = static_cast<LONG>(v.value.integer);
      d.lpvarValue = &e.value;
    }
  }
  for (FuncEntry& f : view.funcs) view.members.push_back({f.desc.memid, f.desc.invkind, &f});
  a.cFuncs = static_cast<WORD>(view.funcs.size());
  a.cVars = static_cast<WORD>(view.vars.size());
  a.cImplTypes = static_cast<WORD>(view.impl_refs.size());
}

// ---- TypeInfo ---------------------------------------------------------------

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** attr) noexcept {
  if (attr == nullptr) return E_INVALIDARG;
  *attr = &view_.attr;
  return S_OK;
}

HRESULT TypeInfo::GetTypeComp(ITypeComp** comp) noexcept {
  if (comp == nullptr) return E_INVALIDARG;
  *comp = static_cast<ITypeComp*>(this);
  AddRef();
  return S_OK;
}

HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** desc) noexcept {
  if (desc == nullptr) return E_INVALIDARG;
  *desc = nullptr;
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
  return com::Guarded([&] {
    for (const FuncEntry& f : view_.funcs) {
      if (f.desc.memid != memid) continue;
      UINT n = 0;
      try {
        for (; n < max_names && n < f.names.size(); ++n) names[n] = AllocString(f.names[n]);
      } catch (...) {
        for (UINT i = 0; i < n; ++i) SysFreeString(names[i]);
        throw;
      }
      *name_count = n;
      return;
    }
    for (const VarEntry& v : view_.vars) {
      if (v.desc.memid != memid) continue;
      if (max_names > 0) {
        names[0] = AllocString(v.name);
        *name_count = 1;
      }
      return;
    }
    throw com::HResultError(TYPE_E_ELEMENTNOTFOUND);
  });
}

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) noexcept {
  if (ref == nullptr) return E_INVALIDARG;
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
  if (index >= view_.impl_flags.size()) return TYPE_E_ELEMENTNOTFOUND;
  *flags = view_.impl_flags[index];
  return S_OK;
}

bool TypeInfo::FindName(std::u16string_view name, MEMBERID& memid, const FuncEntry*& func) {
  for (const FuncEntry& f : view_.funcs) {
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
    ResolvedType base = library_->Resolve(view_.data->impls[0].ref);
    if (base.library != nullptr) {
      com::ComPtr<ITypeInfo> info = base.library->MakeTypeInfo(base.index, true);
      return static_cast<TypeInfo*>(info.get())->FindName(name, memid, func);
    }
  }
  return false;
}

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT name_count, MEMBERID* ids) noexcept {
  if (names == nullptr || ids == nullptr || name_count == 0) return E_INVALIDARG;
  for (UINT i = 0; i < name_count; ++i) ids[i] = DISPID_UNKNOWN;
  if (names[0] == nullptr) return E_INVALIDARG;
  MEMBERID memid = MEMBERID_NIL;
  const FuncEntry* func = nullptr;
  HRESULT hr = com::Guarded([&] {
    if (!FindName(names[0], memid, func)) throw com::HResultError(DISP_E_UNKNOWNNAME);
  });
  if (FAILED(hr)) return hr;
  ids[0] = memid;
  // Named arguments: a parameter's DISPID is its position.
  HRESULT result = S_OK;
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
    if (!found) result = DISP_E_UNKNOWNNAME;
  }
  return result;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                   BSTR* help_file) noexcept {
  const std::string& file = library_->data().help_file;
  if (memid == MEMBERID_NIL) {
    const TypeData& t = *view_.data;
    return com::Guarded([&] {
      SetDocumentation(t.name, t.help_string, t.help_context, file, name, doc_string, help_context, help_file);
    });
  }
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

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) noexcept { return library_->RefTypeInfo(ref, info); }

HRESULT TypeInfo::AddressOfMember(MEMBERID, INVOKEKIND, PVOID* address) noexcept {
  if (address) *address = nullptr;
  return TYPE_E_BADMODULEKIND;
}

HRESULT TypeInfo::CreateInstance(IUnknown* outer, REFIID iid, PVOID* object) noexcept {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (view_.attr.typekind != TKIND_COCLASS) return TYPE_E_WRONGTYPEKIND;
  return CoCreateInstance(view_.attr.guid, outer, CLSCTX_INPROC_SERVER, iid, object);
}

HRESULT TypeInfo::GetMops(MEMBERID, BSTR* mops) noexcept {
  if (mops == nullptr) return E_INVALIDARG;
  *mops = nullptr;
  return S_OK;
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) noexcept {
  if (lib == nullptr) return E_INVALIDARG;
  *lib = static_cast<ITypeLib*>(library_.get());
  (*lib)->AddRef();
  if (index) *index = view_.index;
  return S_OK;
}

void TypeInfo::ReleaseTypeAttr(TYPEATTR*) noexcept {}
void TypeInfo::ReleaseFuncDesc(FUNCDESC*) noexcept {}
void TypeInfo::ReleaseVarDesc(VARDESC*) noexcept {}

HRESULT TypeInfo::Bind(LPOLESTR, ULONG, WORD, ITypeInfo** info, DESCKIND* kind, BINDPTR* bind) noexcept {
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
  const std::size_t own_begin = out.size();
  for (const TypeView::Member& m : view.members) out.push_back(m);
  if (depth > 64 || view.data->impls.empty() || view.attr.typekind != TKIND_INTERFACE) return;
  ResolvedType base = library.Resolve(view.data->impls[0].ref);
  if (base.library == nullptr || base.data->kind != TKIND_INTERFACE) return;
  std::vector<TypeView::Member> inherited;
  CollectCallable(*base.library, base.library->View(base.index, true), inherited, depth + 1);
  const std::size_t own_end = out.size();
  for (const TypeView::Member& m : inherited) {
    bool declared = false;
    for (std::size_t k = own_begin; k < own_end && !declared; ++k) declared = out[k].memid == m.memid;
    if (!declared) out.push_back(m);
  }
}

const std::vector<TypeView::Member>& DispatchMembers(TypeLibrary& library, TypeView& view) {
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
  auto [first, last] = std::equal_range(members.begin(), members.end(), TypeView::Member{memid, INVOKE_FUNC, nullptr},
                                        [](const auto& a, const auto& b) { return a.memid < b.memid; });
  FuncEntry* best = nullptr;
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
  if (params->cArgs < params->cNamedArgs || (params->cArgs > 0 && params->rgvarg == nullptr) ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  if (view_.attr.typekind == TKIND_DISPATCH && (view_.data->flags & TYPEFLAG_FDUAL) == 0) {
    // A pure dispinterface has no function table to call through.
    return DISP_E_MEMBERNOTFOUND;
  }
  if (view_.attr.typekind != TKIND_DISPATCH && view_.attr.typekind != TKIND_INTERFACE) return DISP_E_MEMBERNOTFOUND;
  FuncEntry* func = nullptr;
  HRESULT hr = com::Guarded([&] {
    // A dual interface is called through its function-table view.
    TypeView* table = &view_;
    if (view_.attr.typekind == TKIND_DISPATCH) {
      table = view_.function_table.load(std::memory_order_acquire);
      if (table == nullptr) {
        table = &library_->View(view_.index, true);
        view_.function_table.store(table, std::memory_order_release);
      }
    }
    TypeView& view = *table;
    func = FindMember(*library_.get(), view, memid, flags);
  });
  if (FAILED(hr)) return hr;
  if (func == nullptr) return DISP_E_MEMBERNOTFOUND;
  try {
    return InvokeMember(*func, instance, flags, params, result, exception, arg_error);
  } catch (...) {
    return com::HResultFromException();
  }
}

}  // namespace zarvo::automation::typelib
