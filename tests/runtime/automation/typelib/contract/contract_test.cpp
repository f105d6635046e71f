// The connection library's contract compiled from its interface definition:
// library attributes, type order, identifiers, flags, member tables, and
// the references into the database components' library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZarvoConnections.h"
#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "com/com_ptr.h"
#include "support/temp_dir.h"

namespace zarvo::testing {
namespace {

using com::ComPtr;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::u16string Text(BSTR b) { return b == nullptr ? std::u16string() : std::u16string(b, SysStringLen(b)); }

std::u16string LibraryPath(const char* name) { return Wide((BuildDir() / "lib" / name).string()); }

const TYPEATTR& Attr(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
  return *attr;
}

ComPtr<ITypeInfo> FunctionTable(ITypeLib* lib, const GUID& iid) {
  ComPtr<ITypeInfo> dispatch_view, table;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(iid, dispatch_view.put()), S_OK);
  HREFTYPE ref = 0;
  EXPECT_EQ(dispatch_view->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  EXPECT_EQ(dispatch_view->GetRefTypeInfo(ref, table.put()), S_OK);
  return table;
}

// One row of a member table: DISPID, kind, and the parameter names as
// GetNames reports them (the member's name first).
struct Row {
  MEMBERID memid;
  INVOKEKIND kind;
  std::vector<std::u16string> names;
};

void ExpectMembers(ITypeInfo* info, const std::vector<Row>& rows) {
  ASSERT_EQ(Attr(info).cFuncs, rows.size());
  for (UINT i = 0; i < rows.size(); ++i) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
    EXPECT_EQ(desc->memid, rows[i].memid) << "row " << i;
    EXPECT_EQ(desc->invkind, rows[i].kind) << "row " << i;
    EXPECT_EQ(desc->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))) << "row " << i;
    // Names of the member's own function, not of its property twin.
    std::vector<std::u16string> names;
    BSTR raw[8] = {};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(desc->memid, raw, 8, &count), S_OK);
    for (UINT n = 0; n < count; ++n) {
      names.push_back(Text(raw[n]));
      SysFreeString(raw[n]);
    }
    if (desc->invkind != INVOKE_PROPERTYPUT) {
      EXPECT_EQ(names, rows[i].names) << "row " << i;
    } else {
      EXPECT_EQ(names.front(), rows[i].names.front()) << "row " << i;
      EXPECT_EQ(desc->cParams, 1) << "a put takes the value only";
    }
  }
}

class ContractTest : public RegistrySandbox {
 protected:
  void SetUp() override {
    RegistrySandbox::SetUp();
    ASSERT_EQ(LoadTypeLib(LibraryPath("libcontract_zarvo_types.so").c_str(), lib_.put()), S_OK);
  }
  void TearDown() override {
    if (lib_) {
      EXPECT_EQ(lib_.detach()->Release(), 0u);
    }
    RegistrySandbox::TearDown();
  }
  ComPtr<ITypeLib> lib_;
};

TEST_F(ContractTest, LibraryAttributes) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_ZarvoConnections);
  EXPECT_EQ(attr->guid, zarvo::com::ParseGuid("{184441DB-8AD9-4437-9EB4-3113DA3FAB47}"));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  EXPECT_EQ(attr->wLibFlags, 0);
  BSTR name = nullptr, doc = nullptr, file = nullptr;
  DWORD context = 1;
  ASSERT_EQ(lib_->GetDocumentation(-1, &name, &doc, &context, &file), S_OK);
  EXPECT_EQ(Text(name), u"ZarvoConnections");
  EXPECT_EQ(Text(doc), u"ZarvoConnections Library");
  EXPECT_EQ(context, 0u);
  EXPECT_EQ(file, nullptr);
  SysFreeString(name);
  SysFreeString(doc);
}

TEST_F(ContractTest, TypeDescriptionsInLibraryOrder) {
  struct Type {
    const char16_t* name;
    TYPEKIND kind;
    GUID guid;
    WORD flags;
    const char16_t* help;
  };
  const WORD dual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
  const Type types[] = {
      {u"IOrvoConnections", TKIND_DISPATCH, IID_IOrvoConnections, dual, u"Dispatch interface for OrvoConnections Object"},
      {u"IOrvoConnectionsEvents", TKIND_DISPATCH, DIID_IOrvoConnectionsEvents, TYPEFLAG_FDISPATCHABLE,
       u"Events interface for OrvoConnections Object"},
      {u"OrvoConnections", TKIND_COCLASS, CLSID_OrvoConnections, TYPEFLAG_FCANCREATE, u"OrvoConnections Object"},
      {u"IOrvoConnection", TKIND_DISPATCH, IID_IOrvoConnection, dual, u"Dispatch interface for OrvoConnection Object"},
      {u"IOrvoConnectionEvents", TKIND_DISPATCH, DIID_IOrvoConnectionEvents, TYPEFLAG_FDISPATCHABLE, u""},
      {u"OrvoConnection", TKIND_COCLASS, CLSID_OrvoConnection, TYPEFLAG_FCANCREATE, u"OrvoConnection Object"},
      {u"OrvoRecordAction", TKIND_ENUM, zarvo::com::ParseGuid("{3C951C36-063B-4839-AE4F-93917355DB75}"), 0, u""},
      {u"IOrvoEventosConexion", TKIND_DISPATCH, IID_IOrvoEventosConexion, dual, u""},
  };
  ASSERT_EQ(lib_->GetTypeInfoCount(), std::size(types));
  for (UINT i = 0; i < std::size(types); ++i) {
    TYPEKIND kind;
    ASSERT_EQ(lib_->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, types[i].kind) << i;
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib_->GetTypeInfo(i, info.put()), S_OK);
    const TYPEATTR& attr = Attr(info.get());
    EXPECT_EQ(attr.guid, types[i].guid) << i;
    EXPECT_EQ(attr.wTypeFlags, types[i].flags) << i;
    EXPECT_EQ(attr.wMajorVerNum, 1) << i;
    EXPECT_EQ(attr.wMinorVerNum, 0) << i;
    BSTR name = nullptr, doc = nullptr;
    DWORD context = 7;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, &context, nullptr), S_OK);
    EXPECT_EQ(Text(name), types[i].name);
    EXPECT_EQ(Text(doc), types[i].help) << i;
    EXPECT_EQ(context, 0u);
    SysFreeString(name);
    SysFreeString(doc);
  }
}

TEST_F(ContractTest, ClassesNameTheirDispatchAndEventInterfaces) {
  for (auto [clsid, dispatch, events] : {std::tuple{CLSID_OrvoConnections, IID_IOrvoConnections, DIID_IOrvoConnectionsEvents},
                                         std::tuple{CLSID_OrvoConnection, IID_IOrvoConnection, DIID_IOrvoConnectionEvents}}) {
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(clsid, coclass.put()), S_OK);
    ASSERT_EQ(Attr(coclass.get()).cImplTypes, 2);
    const std::pair<INT, GUID> impls[] = {{IMPLTYPEFLAG_FDEFAULT, dispatch},
                                          {IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, events}};
    for (UINT i = 0; i < 2; ++i) {
      INT flags = 0;
      HREFTYPE ref = 0;
      ComPtr<ITypeInfo> target;
      ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
      ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
      ASSERT_EQ(coclass->GetRefTypeInfo(ref, target.put()), S_OK);
      EXPECT_EQ(flags, impls[i].first);
      EXPECT_EQ(Attr(target.get()).guid, impls[i].second);
    }
  }
}

TEST_F(ContractTest, ManagerMembersInFunctionTableOrder) {
  using K = INVOKEKIND;
  const K get = INVOKE_PROPERTYGET, put = INVOKE_PROPERTYPUT, func = INVOKE_FUNC;
  ExpectMembers(FunctionTable(lib_.get(), IID_IOrvoConnections).get(),
                {{201, get, {u"RootKey", u"Value"}},     {201, put, {u"RootKey"}},
                 {202, get, {u"RegistryKey", u"Value"}}, {202, put, {u"RegistryKey"}},
                 {203, get, {u"Active", u"Value"}},      {203, put, {u"Active"}},
                 {204, func, {u"Load"}},                 {205, get, {u"Count", u"Value"}},
                 {206, get, {u"Items", u"Index", u"result"}}, {207, func, {u"New", u"handle", u"result"}},
                 {208, get, {u"Password", u"Value"}},    {208, put, {u"Password"}},
                 {209, func, {u"Delete", u"Index", u"result"}}, {211, get, {u"ItemByName", u"AName", u"Value"}}});
}

TEST_F(ContractTest, ConnectionMembersInFunctionTableOrder) {
  const INVOKEKIND get = INVOKE_PROPERTYGET, put = INVOKE_PROPERTYPUT, func = INVOKE_FUNC;
  ExpectMembers(FunctionTable(lib_.get(), IID_IOrvoConnection).get(),
                {{201, get, {u"GUID", u"Value"}},
                 {201, put, {u"GUID"}},
                 {202, get, {u"Description", u"Value"}},
                 {202, put, {u"Description"}},
                 {203, get, {u"Author", u"Value"}},
                 {203, put, {u"Author"}},
                 {204, get, {u"ConnectionString", u"Value"}},
                 {204, put, {u"ConnectionString"}},
                 {205, func, {u"Load"}},
                 {206, func, {u"Save", u"result"}},
                 {207, func, {u"Edit", u"handle", u"result"}},
                 {208, get, {u"RootKey", u"Value"}},
                 {208, put, {u"RootKey"}},
                 {209, get, {u"RegistryKey", u"Value"}},
                 {209, put, {u"RegistryKey"}},
                 {210, get, {u"Active", u"Value"}},
                 {210, put, {u"Active"}},
                 {211, func, {u"ExecuteSQL", u"SQLSentence", u"rs", u"result"}},
                 {212, func, {u"ExecuteSP", u"SQLSentence", u"rs", u"result"}},
                 {213, get, {u"ConnectionObject", u"Value"}},
                 {214, get, {u"Password", u"Value"}},
                 {214, put, {u"Password"}},
                 {215, func, {u"SetIOrvoConnections", u"AIOrvoConnections"}}});
}

TEST_F(ContractTest, EventInterfacesKeepTheirStoredOrder) {
  ComPtr<ITypeInfo> events;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(DIID_IOrvoConnectionEvents, events.put()), S_OK);
  const MEMBERID order[] = {202, 203, 204, 205, 206, 207, 208, 209, 201};
  ASSERT_EQ(Attr(events.get()).cFuncs, std::size(order));
  for (UINT i = 0; i < std::size(order); ++i) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(events->GetFuncDesc(i, &desc), S_OK);
    EXPECT_EQ(desc->memid, order[i]);
    EXPECT_EQ(desc->funckind, FUNC_DISPATCH);
    EXPECT_EQ(desc->elemdescFunc.tdesc.vt, VT_HRESULT);
    EXPECT_EQ(desc->lprgelemdescParam[0].tdesc.vt, VT_UNKNOWN);
    EXPECT_EQ(desc->lprgelemdescParam[0].paramdesc.wParamFlags, PARAMFLAG_FIN);
  }
  ComPtr<ITypeInfo> manager_events;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(DIID_IOrvoConnectionsEvents, manager_events.put()), S_OK);
  FUNCDESC* notify = nullptr;
  ASSERT_EQ(manager_events->GetFuncDesc(0, &notify), S_OK);
  ASSERT_EQ(notify->cParams, 2);
  ASSERT_EQ(notify->lprgelemdescParam[0].tdesc.vt, VT_USERDEFINED);
  ComPtr<ITypeInfo> action;
  ASSERT_EQ(manager_events->GetRefTypeInfo(notify->lprgelemdescParam[0].tdesc.hreftype, action.put()), S_OK);
  EXPECT_EQ(Attr(action.get()).typekind, TKIND_ENUM);
  EXPECT_EQ(Attr(action.get()).cVars, 5);
  EXPECT_EQ(Attr(manager_events.get()).cFuncs, 11);
}

TEST_F(ContractTest, DatabaseTypesResolveThroughTheRegisteredLibrary) {
  ComPtr<ITypeInfo> table = FunctionTable(lib_.get(), IID_IOrvoConnection);
  FUNCDESC* execute = nullptr;
  ASSERT_EQ(table->GetFuncDesc(17, &execute), S_OK);
  ASSERT_EQ(execute->memid, 211);
  const ELEMDESC& rs = execute->lprgelemdescParam[1];
  EXPECT_EQ(rs.paramdesc.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOUT);
  ASSERT_EQ(rs.tdesc.vt, VT_PTR);
  ASSERT_EQ(rs.tdesc.lptdesc->vt, VT_PTR);
  ASSERT_EQ(rs.tdesc.lptdesc->lptdesc->vt, VT_USERDEFINED);
  HREFTYPE recordset = rs.tdesc.lptdesc->lptdesc->hreftype;

  // Not registered (and not beside this library): the reference cannot be followed.
  ComPtr<ITypeInfo> target;
  EXPECT_EQ(table->GetRefTypeInfo(recordset, target.put()), TYPE_E_CANTLOADLIBRARY);

  ComPtr<ITypeLib> ado;
  std::u16string ado_path = LibraryPath("libzado.so");
  ASSERT_EQ(LoadTypeLib(ado_path.c_str(), ado.put()), S_OK);
  ASSERT_EQ(RegisterTypeLib(ado.get(), ado_path.c_str(), nullptr), S_OK);
  ASSERT_EQ(table->GetRefTypeInfo(recordset, target.put()), S_OK);
  const TYPEATTR& attr = Attr(target.get());
  EXPECT_EQ(attr.guid, zarvo::com::ParseGuid("{00000556-0000-0010-8000-00AA006D2EA4}"));
  BSTR name = nullptr;
  ASSERT_EQ(target->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), u"_Recordset");
  SysFreeString(name);
  ComPtr<ITypeLib> container;
  ASSERT_EQ(target->GetContainingTypeLib(container.put(), nullptr), S_OK);
  EXPECT_EQ(container.get(), ado.get());
}

}  // namespace
}  // namespace zarvo::testing
