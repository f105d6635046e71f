// ITypeLib and ITypeInfo over the dispatch test server's embedded library.
#include <gtest/gtest.h>

#include "dispatch_fixture.h"

namespace zarvo::testing {
namespace {

class DescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = WidgetServerPath();
    ASSERT_EQ(LoadTypeLib(std::u16string(path.begin(), path.end()).c_str(), lib_.put()), S_OK);
  }
  void TearDown() override {
    if (lib_) {
      EXPECT_EQ(lib_.detach()->Release(), 0u);
    }
  }

  ComPtr<ITypeInfo> OfGuid(const GUID& guid) {
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(lib_->GetTypeInfoOfGuid(guid, info.put()), S_OK);
    return info;
  }
  static const TYPEATTR& Attr(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    return *attr;
  }
  static ComPtr<ITypeInfo> Ref(ITypeInfo* info, HREFTYPE ref) {
    ComPtr<ITypeInfo> target;
    EXPECT_EQ(info->GetRefTypeInfo(ref, target.put()), S_OK);
    return target;
  }
  static std::u16string Name(ITypeInfo* info, MEMBERID memid = MEMBERID_NIL) {
    BSTR name = nullptr;
    EXPECT_EQ(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr), S_OK);
    std::u16string text = Text(name);
    SysFreeString(name);
    return text;
  }
  static const FUNCDESC* Func(ITypeInfo* info, MEMBERID memid, INVOKEKIND kind) {
    for (UINT i = 0; i < Attr(info).cFuncs; ++i) {
      FUNCDESC* desc = nullptr;
      EXPECT_EQ(info->GetFuncDesc(i, &desc), S_OK);
      if (desc->memid == memid && desc->invkind == kind) return desc;
    }
    ADD_FAILURE() << "no member " << memid;
    return nullptr;
  }
  static std::vector<std::u16string> Names(ITypeInfo* info, MEMBERID memid) {
    BSTR names[8] = {};
    UINT count = 0;
    EXPECT_EQ(info->GetNames(memid, names, 8, &count), S_OK);
    std::vector<std::u16string> out;
    for (UINT i = 0; i < count; ++i) {
      out.push_back(Text(names[i]));
      SysFreeString(names[i]);
    }
    return out;
  }

  ComPtr<ITypeLib> lib_;
};

TEST_F(DescriptionTest, LibraryAttributesAndDocumentation) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_DispatchTest);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0u);
  EXPECT_EQ(attr->syskind, SYS_WIN64);
  lib_->ReleaseTLibAttr(attr);

  BSTR name = nullptr, doc = nullptr, file = nullptr;
  DWORD context = 99;
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, &context, &file), S_OK);
  EXPECT_EQ(Text(name), u"DispatchTest");
  EXPECT_EQ(Text(doc), u"Zarvo dispatch test library");
  EXPECT_EQ(context, 0u);
  EXPECT_EQ(file, nullptr);
  SysFreeString(name);
  SysFreeString(doc);
  EXPECT_EQ(lib_->GetDocumentation(4, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(DescriptionTest, TypesInLibraryOrderWithDualsAsDispatch) {
  ASSERT_EQ(lib_->GetTypeInfoCount(), 4u);
  const std::pair<const char16_t*, TYPEKIND> expected[] = {
      {u"WidgetColor", TKIND_ENUM}, {u"IWidget", TKIND_DISPATCH}, {u"IWidgetEvents", TKIND_DISPATCH}, {u"Widget", TKIND_COCLASS}};
  for (UINT i = 0; i < 4; ++i) {
    TYPEKIND kind;
    ASSERT_EQ(lib_->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, expected[i].second);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib_->GetTypeInfo(i, info.put()), S_OK);
    EXPECT_EQ(Name(info.get()), expected[i].first);
    EXPECT_EQ(Attr(info.get()).typekind, expected[i].second);
    ComPtr<ITypeLib> container;
    UINT index = 99;
    ASSERT_EQ(info->GetContainingTypeLib(container.put(), &index), S_OK);
    EXPECT_EQ(container.get(), lib_.get());
    EXPECT_EQ(index, i);
  }
  TYPEKIND kind;
  EXPECT_EQ(lib_->GetTypeInfoType(4, &kind), TYPE_E_ELEMENTNOTFOUND);
  ComPtr<ITypeInfo> none;
  EXPECT_EQ(lib_->GetTypeInfoOfGuid(IID_IDispatch, none.put()), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(DescriptionTest, ClassNamesItsDefaultAndSourceInterfaces) {
  ComPtr<ITypeInfo> coclass = OfGuid(CLSID_Widget);
  const TYPEATTR& attr = Attr(coclass.get());
  EXPECT_EQ(attr.typekind, TKIND_COCLASS);
  EXPECT_EQ(attr.cImplTypes, 2);
  EXPECT_TRUE(attr.wTypeFlags & TYPEFLAG_FCANCREATE);
  EXPECT_EQ(attr.wMajorVerNum, 1);
  BSTR doc = nullptr;
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(doc), u"Widget Object");
  SysFreeString(doc);

  const std::tuple<INT, GUID, TYPEKIND> impls[] = {{IMPLTYPEFLAG_FDEFAULT, IID_IWidget, TKIND_DISPATCH},
                                                   {IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, DIID_IWidgetEvents, TKIND_DISPATCH}};
  for (UINT i = 0; i < 2; ++i) {
    INT flags = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, std::get<0>(impls[i]));
    HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
    ComPtr<ITypeInfo> target = Ref(coclass.get(), ref);
    EXPECT_EQ(Attr(target.get()).guid, std::get<1>(impls[i]));
    EXPECT_EQ(Attr(target.get()).typekind, std::get<2>(impls[i]));
  }
  INT flags;
  EXPECT_EQ(coclass->GetImplTypeFlags(2, &flags), TYPE_E_ELEMENTNOTFOUND);
  HREFTYPE ref;
  EXPECT_EQ(coclass->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(DescriptionTest, DualInterfaceHasDispatchAndFunctionTableViews) {
  ComPtr<ITypeInfo> dispatch_view = OfGuid(IID_IWidget);
  const TYPEATTR& d = Attr(dispatch_view.get());
  EXPECT_EQ(d.typekind, TKIND_DISPATCH);
  EXPECT_EQ(d.wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE),
            TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
  EXPECT_EQ(d.cFuncs, 7 + 15);
  EXPECT_EQ(d.cbSizeVft, 7 * sizeof(void*));
  ASSERT_EQ(d.cImplTypes, 1);
  HREFTYPE base_ref = 0;
  ASSERT_EQ(dispatch_view->GetRefTypeOfImplType(0, &base_ref), S_OK);
  ComPtr<ITypeInfo> base = Ref(dispatch_view.get(), base_ref);
  EXPECT_EQ(Attr(base.get()).guid, IID_IDispatch);
  EXPECT_EQ(Name(base.get()), u"IDispatch");

  HREFTYPE interface_ref = 0;
  ASSERT_EQ(dispatch_view->GetRefTypeOfImplType(static_cast<UINT>(-1), &interface_ref), S_OK);
  ComPtr<ITypeInfo> table_view = Ref(dispatch_view.get(), interface_ref);
  const TYPEATTR& t = Attr(table_view.get());
  EXPECT_EQ(t.typekind, TKIND_INTERFACE);
  EXPECT_EQ(t.guid, IID_IWidget);
  EXPECT_EQ(t.cFuncs, 15);
  EXPECT_EQ(t.cbSizeVft, (7 + 15) * sizeof(void*));

  // The dispatch view starts with the inherited, restricted members.
  FUNCDESC* first = nullptr;
  ASSERT_EQ(dispatch_view->GetFuncDesc(0, &first), S_OK);
  EXPECT_EQ(Name(dispatch_view.get(), first->memid), u"QueryInterface");
  EXPECT_TRUE(first->wFuncFlags & FUNCFLAG_FRESTRICTED);
  dispatch_view->ReleaseFuncDesc(first);

  // Add: HRESULT Add(long, long, [out, retval] long*) in the table view,
  // long Add(long, long) in the dispatch view.
  const FUNCDESC* add = Func(table_view.get(), 203, INVOKE_FUNC);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->funckind, FUNC_PUREVIRTUAL);
  EXPECT_EQ(add->callconv, CC_STDCALL);
  EXPECT_EQ(add->oVft, 11 * static_cast<SHORT>(sizeof(void*)));
  ASSERT_EQ(add->cParams, 3);
  EXPECT_EQ(add->elemdescFunc.tdesc.vt, VT_HRESULT);
  EXPECT_EQ(add->lprgelemdescParam[0].tdesc.vt, VT_I4);
  EXPECT_EQ(add->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
  EXPECT_EQ(add->lprgelemdescParam[2].tdesc.vt, VT_PTR);
  EXPECT_EQ(add->lprgelemdescParam[2].tdesc.lptdesc->vt, VT_I4);
  EXPECT_EQ(add->lprgelemdescParam[2].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  const FUNCDESC* add_dispatch = Func(dispatch_view.get(), 203, INVOKE_FUNC);
  ASSERT_NE(add_dispatch, nullptr);
  EXPECT_EQ(add_dispatch->funckind, FUNC_DISPATCH);
  EXPECT_EQ(add_dispatch->cParams, 2);
  EXPECT_EQ(add_dispatch->elemdescFunc.tdesc.vt, VT_I4);
  const FUNCDESC* fail_dispatch = Func(dispatch_view.get(), 205, INVOKE_FUNC);
  EXPECT_EQ(fail_dispatch->elemdescFunc.tdesc.vt, VT_VOID);

  EXPECT_EQ(Names(dispatch_view.get(), 203), (std::vector<std::u16string>{u"Add", u"First", u"Second"}));
  EXPECT_EQ(Names(table_view.get(), 203), (std::vector<std::u16string>{u"Add", u"First", u"Second", u"Sum"}));
  BSTR doc = nullptr;
  ASSERT_EQ(dispatch_view->GetDocumentation(201, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(doc), u"The widget's name");
  SysFreeString(doc);
  EXPECT_EQ(dispatch_view->GetDocumentation(999, nullptr, &doc, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
  UINT count = 0;
  BSTR names[2];
  EXPECT_EQ(dispatch_view->GetNames(999, names, 2, &count), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(DescriptionTest, ReferencedTypesResolve) {
  ComPtr<ITypeInfo> table_view;
  {
    ComPtr<ITypeInfo> dispatch_view = OfGuid(IID_IWidget);
    HREFTYPE ref;
    ASSERT_EQ(dispatch_view->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    table_view = Ref(dispatch_view.get(), ref);
  }
  // get_Child([out, retval] IWidget**): a pointer to a pointer to IWidget.
  const FUNCDESC* child = Func(table_view.get(), 206, INVOKE_PROPERTYGET);
  ASSERT_NE(child, nullptr);
  const TYPEDESC& p = child->lprgelemdescParam[0].tdesc;
  ASSERT_EQ(p.vt, VT_PTR);
  ASSERT_EQ(p.lptdesc->vt, VT_PTR);
  ASSERT_EQ(p.lptdesc->lptdesc->vt, VT_USERDEFINED);
  EXPECT_EQ(Attr(Ref(table_view.get(), p.lptdesc->lptdesc->hreftype).get()).guid, IID_IWidget);

  // Paint(WidgetColor): the enumeration with its constants.
  const FUNCDESC* paint = Func(table_view.get(), 208, INVOKE_FUNC);
  ASSERT_EQ(paint->lprgelemdescParam[0].tdesc.vt, VT_USERDEFINED);
  ComPtr<ITypeInfo> color = Ref(table_view.get(), paint->lprgelemdescParam[0].tdesc.hreftype);
  const TYPEATTR& attr = Attr(color.get());
  EXPECT_EQ(attr.typekind, TKIND_ENUM);
  EXPECT_EQ(Name(color.get()), u"WidgetColor");
  ASSERT_EQ(attr.cVars, 3);
  const std::pair<const char16_t*, LONG> constants[] = {{u"wcRed", 1}, {u"wcGreen", 2}, {u"wcBlue", 4}};
  for (UINT i = 0; i < 3; ++i) {
    VARDESC* var = nullptr;
    ASSERT_EQ(color->GetVarDesc(i, &var), S_OK);
    EXPECT_EQ(var->varkind, VAR_CONST);
    ASSERT_EQ(var->lpvarValue->vt, VT_I4);
    EXPECT_EQ(var->lpvarValue->lVal, constants[i].second);
    EXPECT_EQ(Names(color.get(), var->memid), std::vector<std::u16string>{constants[i].first});
    color->ReleaseVarDesc(var);
  }
  VARDESC* var = nullptr;
  EXPECT_EQ(color->GetVarDesc(3, &var), TYPE_E_ELEMENTNOTFOUND);

  // Optional and default parameters.
  const FUNCDESC* greet = Func(table_view.get(), 210, INVOKE_FUNC);
  const PARAMDESC& who = greet->lprgelemdescParam[0].paramdesc;
  EXPECT_EQ(who.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
  ASSERT_NE(who.pparamdescex, nullptr);
  ASSERT_EQ(who.pparamdescex->varDefaultValue.vt, VT_BSTR);
  EXPECT_EQ(Text(who.pparamdescex->varDefaultValue.bstrVal), u"World");
  EXPECT_EQ(Func(table_view.get(), 209, INVOKE_FUNC)->cParamsOpt, 1);
  EXPECT_EQ(Func(table_view.get(), 201, INVOKE_PROPERTYPUT)->cParams, 1);
  // The get comes first under the shared DISPID.
  EXPECT_EQ(Names(table_view.get(), 201), (std::vector<std::u16string>{u"Name", u"Value"}));
  HREFTYPE bad = 0xFFFFFFF0;
  ComPtr<ITypeInfo> none;
  EXPECT_EQ(table_view->GetRefTypeInfo(bad, none.put()), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(DescriptionTest, EventInterfaceIsAPlainDispinterface) {
  ComPtr<ITypeInfo> events = OfGuid(DIID_IWidgetEvents);
  const TYPEATTR& attr = Attr(events.get());
  EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
  EXPECT_FALSE(attr.wTypeFlags & TYPEFLAG_FDUAL);
  ASSERT_EQ(attr.cFuncs, 2);
  const FUNCDESC* changed = Func(events.get(), 201, INVOKE_FUNC);
  EXPECT_EQ(changed->funckind, FUNC_DISPATCH);
  ASSERT_EQ(changed->cParams, 2);
  EXPECT_EQ(changed->lprgelemdescParam[0].tdesc.vt, VT_USERDEFINED);
  EXPECT_EQ(changed->lprgelemdescParam[1].tdesc.vt, VT_I4);
  EXPECT_EQ(Names(events.get(), 201), (std::vector<std::u16string>{u"Changed", u"Color", u"Index"}));
  HREFTYPE ref;
  EXPECT_EQ(events->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), TYPE_E_ELEMENTNOTFOUND);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(events->Invoke(events.get(), 202, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(DescriptionTest, NamesAreFoundAcrossTheLibrary) {
  char16_t name[] = u"aDD";
  BOOL found = FALSE;
  ASSERT_EQ(lib_->IsName(name, 0, &found), S_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(std::u16string(name), u"Add");
  char16_t missing[] = u"Subtract";
  ASSERT_EQ(lib_->IsName(missing, 0, &found), S_OK);
  EXPECT_FALSE(found);

  ITypeInfo* infos[4] = {};
  MEMBERID memids[4] = {};
  USHORT count = 4;
  char16_t paint[] = u"paint";
  ASSERT_EQ(lib_->FindName(paint, 0, infos, memids, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(memids[0], 208);
  EXPECT_EQ(Attr(infos[0]).guid, IID_IWidget);
  EXPECT_EQ(infos[0]->Release(), 0u);

  ComPtr<ITypeComp> comp;
  ASSERT_EQ(lib_->GetTypeComp(comp.put()), S_OK);
  ITypeInfo* bound = nullptr;
  DESCKIND kind;
  BINDPTR bind;
  EXPECT_EQ(comp->Bind(paint, 0, 0, &bound, &kind, &bind), E_NOTIMPL);
  EXPECT_EQ(kind, DESCKIND_NONE);
}

TEST_F(DescriptionTest, ClassCreatesNothingWithoutRegistration) {
  ComPtr<ITypeInfo> coclass = OfGuid(CLSID_Widget);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_TRUE(FAILED(coclass->CreateInstance(nullptr, IID_IUnknown, &object)));  // no thread initialisation either
  EXPECT_EQ(object, nullptr);
  ComPtr<ITypeInfo> events = OfGuid(DIID_IWidgetEvents);
  EXPECT_EQ(events->CreateInstance(nullptr, IID_IUnknown, &object), TYPE_E_WRONGTYPEKIND);
}

TEST_F(DescriptionTest, EveryTypeInfoReleasesToZero) {
  for (UINT i = 0; i < lib_->GetTypeInfoCount(); ++i) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib_->GetTypeInfo(i, &info), S_OK);
    EXPECT_EQ(info->Release(), 0u);
  }
}

}  // namespace
}  // namespace zarvo::testing
