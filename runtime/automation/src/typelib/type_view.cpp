/*
 * Fills a TypeView from one TypeData: its TYPEATTR, a FuncEntry with FUNCDESC and names per
 * function, a VarEntry per variable and the implemented-type references, laid out as a dispatch
 * view or as a function-table view. Type descriptions are built recursively from a TypeSpec chain,
 * with nested TYPEDESC nodes and default values taken from the library's storage so their
 * addresses last as long as the library. In a dual's dispatch view, functions of the whole base
 * chain come first. The members list filled last is what TypeInfo's Invoke sorts and searches.
 */
#include "typelib/type_view.h"

#include "com/error.h"
#include "text/code_page.h"
#include "typelib/names.h"
#include "typelib/type_library.h"

namespace zarvo::automation::typelib {

// The chain runs from the outside in; e.g. {VT_PTR, VT_BSTR} gives a VT_PTR node whose lptdesc is
// a new VT_BSTR node. A user-defined type gets ref << 2, a reference-table HREFTYPE with low bits
// 0.
void ViewBuilder::BuildTypeDesc(const TypeSpec& type_spec, std::size_t at, TYPEDESC& out, const TypeLibrary& owner) {
  out.vt = type_spec.chain[at];
  if (out.vt == VT_PTR || out.vt == VT_SAFEARRAY) {
    TYPEDESC* inner = &library_.NewTypeDesc();
    BuildTypeDesc(type_spec, at + 1, *inner, owner);
    out.lptdesc = inner;
  } else if (out.vt == VT_USERDEFINED) {
    // References of an inherited member (from another library) are only
    // meaningful in that library's table: those members use built-in types.
    out.hreftype = &owner == &library_ ? type_spec.ref << 2 : 0;
  } else {
    out.lptdesc = nullptr;
  }
}

void ViewBuilder::AddFunc(TypeView& view, const TypeLibrary& owner, const FuncData& f, bool dispatch_view,
                          bool dispinterface) {
  FuncEntry& e = view.funcs.emplace_back();
  e.data = &f;
  e.owner = &owner;
  // names[0] is the function's name; parameter names follow.
  e.names.push_back(text::Utf8ToWide(f.name));
  FUNCDESC& d = e.desc;
  d.memid = f.memid;
  d.funckind = dispatch_view ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
  d.invkind = f.invkind;
  d.callconv = CC_STDCALL;
  d.wFuncFlags = f.flags;
  // Function-table entries record the byte offset of their slot; e.g. slot 7 with 8-byte pointers
  // gives 56. Dispinterface members use 0.
  d.oVft = dispinterface ? 0 : static_cast<SHORT>(f.vtable_slot * sizeof(void*));

  std::size_t count = f.params.size();
  const TypeSpec* result = &f.result;
  // In a dual's dispatch view a trailing retval parameter becomes the result and leaves the list,
  // e.g. HRESULT Get([out, retval] BSTR* v) shows as BSTR Get(); without one, a plain HRESULT
  // result shows as void.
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
    // The default is copied into a PARAMDESCEX held by the library; BSTR, R8 and BOOL keep their
    // type and every other constant is stored as VT_I4.
    if (p.default_value) {
      PARAMDESCEX* ex = &library_.NewDefault();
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
    // cParamsOpt counts optional parameters that have no default.
    if ((p.flags & PARAMFLAG_FOPT) != 0 && (p.flags & PARAMFLAG_FHASDEFAULT) == 0) ++d.cParamsOpt;
    // Names stop at the first unnamed parameter, so a name's position in names stays the parameter
    // index plus one, which GetIDsOfNames relies on.
    if (p.name.empty()) named = false;
    if (named) e.names.push_back(text::Utf8ToWide(p.name));
  }
  d.cParams = static_cast<SHORT>(count);
  d.lprgelemdescParam = count == 0 ? nullptr : e.params.data();
}

void ViewBuilder::AddInheritedDispatchFuncs(TypeView& view, const TypeData& type, int depth) {
  // Only impls[0] is followed, to at most 64 levels; recursing before adding puts the root base's
  // functions first, then each base's in turn, before the type's own, which Build adds.
  if (type.impls.empty() || depth > 64) return;
  ResolvedType base = library_.Resolve(type.impls[0].ref);
  // A base that cannot be loaded fails the whole build, and View throws it on.
  if (base.library == nullptr) {
    throw com::HResultError(TYPE_E_CANTLOADLIBRARY, "base interface " + library_.data().refs[type.impls[0].ref].name +
                                                        " lives in a library that cannot be loaded");
  }
  ViewBuilder(*base.library).AddInheritedDispatchFuncs(view, *base.data, depth + 1);
  // The base's library is passed as owner, so user-defined types in a base from another library
  // get hreftype 0.
  for (const FuncData& f : base.data->funcs) AddFunc(view, *base.library, f, true, false);
}

void ViewBuilder::Build(TypeView& view) {
  const TypeData& t = *view.data;
  bool dual = IsDual(t);
  // A dispinterface always gets the dispatch layout; a dual gets it unless its interface view was
  // asked for.
  bool dispatch_view = t.kind == TKIND_DISPATCH || (dual && !view.interface_view);
  view.name = text::Utf8ToWide(t.name);
  TYPEATTR& a = view.attr;
  a.guid = t.guid;
  a.lcid = library_.data().lcid;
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
        for (const FuncData& f : t.funcs) AddFunc(view, library_, f, true, false);
        // Seven slots: three IUnknown methods and four IDispatch methods.
        a.cbSizeVft = 7 * sizeof(void*);
        // The dispatch view implements IDispatch (through the interface's
        // own base chain); -1 reaches the function-table view.
        view.impl_refs.push_back(t.impls.empty() ? 0 : t.impls[0].ref << 2);
        view.impl_flags.push_back(0);
      } else {
        for (const FuncData& f : t.funcs) AddFunc(view, library_, f, false, false);
        // Inherited slots plus this type's own; e.g. 7 inherited and 3 own give 10 pointers.
        a.cbSizeVft = static_cast<WORD>((t.inherited_slots + t.funcs.size()) * sizeof(void*));
        for (const ImplData& i : t.impls) {
          view.impl_refs.push_back(i.ref << 2);
          view.impl_flags.push_back(i.flags);
        }
      }
      break;
    case TKIND_DISPATCH:
      for (const FuncData& f : t.funcs) AddFunc(view, library_, f, true, true);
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
      // Enums are sized as 4-byte integers.
      a.cbSizeInstance = 4;
      a.cbAlignment = 4;
      break;
    case TKIND_ALIAS:
      BuildTypeDesc(t.alias, 0, a.tdescAlias, library_);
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
    BuildTypeDesc(v.type, 0, d.elemdescVar.tdesc, library_);
    // Only constants carry a value, stored as VT_I4.
    if (v.kind == VAR_CONST) {
      VariantInit(&e.value);
      e.value.vt = VT_I4;
      e.value.lVal = static_cast<LONG>(v.value.integer);
      d.lpvarValue = &e.value;
    }
  }
  // members is filled after funcs stops growing, so the FuncEntry pointers in it stay valid.
  for (FuncEntry& f : view.funcs) view.members.push_back({f.desc.memid, f.desc.invkind, &f});
  a.cFuncs = static_cast<WORD>(view.funcs.size());
  a.cVars = static_cast<WORD>(view.vars.size());
  a.cImplTypes = static_cast<WORD>(view.impl_refs.size());
}

}  // namespace zarvo::automation::typelib
