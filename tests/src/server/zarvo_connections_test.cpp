// libZarvoConnections.so as built: its embedded type library, the
// declarations generated from it, its registration, and CoOrvoConnection.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZarvoConnections_TLB.h"
#include "automation/oleauto.h"
#include "automation/typelib.h"
#include "co_orvo_connection.h"
#include "com/coapi.h"
#include "com/initialization.h"
#include "registry/registry.h"
#include "server/hresult_error.h"
#include "support/temp_dir.h"

namespace zarvo::server::testing {
namespace {

using com::ComPtr;
using ::zarvo::testing::BuildDir;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::u16string Text(BSTR b) { return b == nullptr ? std::u16string() : std::u16string(b, SysStringLen(b)); }
std::string LibraryPath() { return (BuildDir() / "lib" / "libZarvoConnections.so").string(); }

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::u16string GuidText(REFGUID guid) {
  char16_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

// The function-table slot of a virtual member function: on the Itanium C++
// ABI a pointer to a virtual member holds 1 + the slot's byte offset.
template <typename Member>
std::ptrdiff_t SlotOf(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

class ZarvoConnectionsTest : public ::zarvo::testing::RegistrySandbox {
 protected:
  void SetUp() override {
    RegistrySandbox::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(LoadTypeLib(Wide(LibraryPath()).c_str(), lib_.put()), S_OK);
  }
  void TearDown() override {
    lib_.reset();
    CoUninitialize();
    RegistrySandbox::TearDown();
  }

  ComPtr<ITypeInfo> Info(REFIID iid) {
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(lib_->GetTypeInfoOfGuid(iid, info.put()), S_OK);
    return info;
  }

  ComPtr<ITypeLib> lib_;
};

TEST_F(ZarvoConnectionsTest, TheLibraryCarriesItsTypeLibrary) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib_->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_ZarvoConnections);
  EXPECT_EQ(attr->guid, com::ParseGuid("{184441DB-8AD9-4437-9EB4-3113DA3FAB47}"));
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  lib_->ReleaseTLibAttr(attr);
  EXPECT_EQ(lib_->GetTypeInfoCount(), 8u);
}

// Every member name of each interface resolves, through the interface's
// type information, to its dispatch identifier.
TEST_F(ZarvoConnectionsTest, NamesResolveToTheirDispatchIdentifiers) {
  struct Table {
    const IID* iid;
    std::vector<std::pair<const char16_t*, DISPID>> members;
  };
  const Table tables[] = {
      {&IID_IOrvoConnections,
       {{u"RootKey", 201}, {u"RegistryKey", 202}, {u"Active", 203}, {u"Load", 204}, {u"Count", 205}, {u"Items", 206},
        {u"New", 207}, {u"Password", 208}, {u"Delete", 209}, {u"ItemByName", 211}}},
      {&IID_IOrvoConnection,
       {{u"GUID", 201}, {u"Description", 202}, {u"Author", 203}, {u"ConnectionString", 204}, {u"Load", 205},
        {u"Save", 206}, {u"Edit", 207}, {u"RootKey", 208}, {u"RegistryKey", 209}, {u"Active", 210},
        {u"ExecuteSQL", 211}, {u"ExecuteSP", 212}, {u"ConnectionObject", 213}, {u"Password", 214},
        {u"SetIOrvoConnections", 215}}},
      {&IID_IOrvoEventosConexion,
       {{u"BeginTransComplete", 201}, {u"CommitTransComplete", 202}, {u"RollbackTransComplete", 203},
        {u"WillExecute", 204}, {u"ConnectedComplete", 205}, {u"Disconnect", 206}, {u"ExecuteComplete", 207},
        {u"WillConnect", 208}, {u"RecordNotify", 209}}},
      {&DIID_IOrvoConnectionsEvents,
       {{u"RecordNotify", 201}, {u"Activated", 202}, {u"DeActivated", 203}, {u"BeginTransComplete", 204},
        {u"CommitTransComplete", 205}, {u"RollbackTransComplete", 206}, {u"WillExecute", 207},
        {u"ConnectedComplete", 208}, {u"Disconnect", 209}, {u"ExecuteComplete", 210}, {u"WillConnect", 211}}},
      {&DIID_IOrvoConnectionEvents,
       {{u"CommitTransComplete", 202}, {u"RollbackTransComplete", 203}, {u"WillExecute", 204},
        {u"ConnectedComplete", 205}, {u"Disconnect", 206}, {u"ExecuteComplete", 207}, {u"WillConnect", 208},
        {u"RecordNotify", 209}, {u"BeginTransComplete", 201}}},
  };
  for (const Table& table : tables) {
    ComPtr<ITypeInfo> info = Info(*table.iid);
    for (const auto& [name, expected] : table.members) {
      LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
      DISPID dispid = DISPID_UNKNOWN;
      EXPECT_EQ(DispGetIDsOfNames(info.get(), names, 1, &dispid), S_OK);
      EXPECT_EQ(dispid, expected) << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
  }
}

TEST_F(ZarvoConnectionsTest, DispatchIdentifier210IsNoMemberOfTheManager) {
  ComPtr<ITypeInfo> info = Info(IID_IOrvoConnections);
  BSTR names[4] = {};
  UINT count = 7;
  EXPECT_EQ(info->GetNames(210, names, 4, &count), TYPE_E_ELEMENTNOTFOUND);
  // The call fails on the member's identifier before the object is used.
  DISPPARAMS none{};
  VARIANT result{};
  int not_an_object = 0;
  EXPECT_EQ(DispInvoke(&not_an_object, info.get(), 210, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(DispInvoke(&not_an_object, info.get(), 210, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

// The generated declarations put each member in the slot the type library
// gives it: a client calling through the function table reaches the member
// a late-bound client names.
TEST_F(ZarvoConnectionsTest, GeneratedDeclarationsFollowTheFunctionTables) {
  struct Slot {
    std::ptrdiff_t slot;
    const char16_t* name;
    INVOKEKIND kind;
  };
  const INVOKEKIND get = INVOKE_PROPERTYGET, put = INVOKE_PROPERTYPUT, func = INVOKE_FUNC;
  using M = IOrvoConnections;
  using C = IOrvoConnection;
  using E = IOrvoEventosConexion;
  const std::pair<const IID*, std::vector<Slot>> interfaces[] = {
      {&IID_IOrvoConnections,
       {{SlotOf(&M::get_RootKey), u"RootKey", get}, {SlotOf(&M::put_RootKey), u"RootKey", put},
        {SlotOf(&M::get_RegistryKey), u"RegistryKey", get}, {SlotOf(&M::put_RegistryKey), u"RegistryKey", put},
        {SlotOf(&M::get_Active), u"Active", get}, {SlotOf(&M::put_Active), u"Active", put},
        {SlotOf(&M::Load), u"Load", func}, {SlotOf(&M::get_Count), u"Count", get},
        {SlotOf(&M::get_Items), u"Items", get}, {SlotOf(&M::New), u"New", func},
        {SlotOf(&M::get_Password), u"Password", get}, {SlotOf(&M::put_Password), u"Password", put},
        {SlotOf(&M::Delete), u"Delete", func}, {SlotOf(&M::get_ItemByName), u"ItemByName", get}}},
      {&IID_IOrvoConnection,
       {{SlotOf(&C::get_GUID), u"GUID", get}, {SlotOf(&C::put_GUID), u"GUID", put},
        {SlotOf(&C::get_Description), u"Description", get}, {SlotOf(&C::put_Description), u"Description", put},
        {SlotOf(&C::get_Author), u"Author", get}, {SlotOf(&C::put_Author), u"Author", put},
        {SlotOf(&C::get_ConnectionString), u"ConnectionString", get},
        {SlotOf(&C::put_ConnectionString), u"ConnectionString", put}, {SlotOf(&C::Load), u"Load", func},
        {SlotOf(&C::Save), u"Save", func}, {SlotOf(&C::Edit), u"Edit", func},
        {SlotOf(&C::get_RootKey), u"RootKey", get}, {SlotOf(&C::put_RootKey), u"RootKey", put},
        {SlotOf(&C::get_RegistryKey), u"RegistryKey", get}, {SlotOf(&C::put_RegistryKey), u"RegistryKey", put},
        {SlotOf(&C::get_Active), u"Active", get}, {SlotOf(&C::put_Active), u"Active", put},
        {SlotOf(&C::ExecuteSQL), u"ExecuteSQL", func}, {SlotOf(&C::ExecuteSP), u"ExecuteSP", func},
        {SlotOf(&C::get_ConnectionObject), u"ConnectionObject", get},
        {SlotOf(&C::get_Password), u"Password", get}, {SlotOf(&C::put_Password), u"Password", put},
        {SlotOf(&C::SetIOrvoConnections), u"SetIOrvoConnections", func}}},
      {&IID_IOrvoEventosConexion,
       {{SlotOf(&E::BeginTransComplete), u"BeginTransComplete", func},
        {SlotOf(&E::CommitTransComplete), u"CommitTransComplete", func},
        {SlotOf(&E::RollbackTransComplete), u"RollbackTransComplete", func},
        {SlotOf(&E::WillExecute), u"WillExecute", func}, {SlotOf(&E::ConnectedComplete), u"ConnectedComplete", func},
        {SlotOf(&E::Disconnect), u"Disconnect", func}, {SlotOf(&E::ExecuteComplete), u"ExecuteComplete", func},
        {SlotOf(&E::WillConnect), u"WillConnect", func}, {SlotOf(&E::RecordNotify), u"RecordNotify", func}}},
  };
  for (const auto& [iid, slots] : interfaces) {
    // The function-table view of the dual interface.
    ComPtr<ITypeInfo> dispatch_view = Info(*iid), table;
    HREFTYPE ref = 0;
    ASSERT_EQ(dispatch_view->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    ASSERT_EQ(dispatch_view->GetRefTypeInfo(ref, table.put()), S_OK);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      EXPECT_EQ(slots[i].slot, static_cast<std::ptrdiff_t>(7 + i)) << "member " << i;
      FUNCDESC* desc = nullptr;
      ASSERT_EQ(table->GetFuncDesc(static_cast<UINT>(i), &desc), S_OK);
      EXPECT_EQ(desc->oVft / static_cast<SHORT>(sizeof(void*)), slots[i].slot);
      EXPECT_EQ(desc->invkind, slots[i].kind);
      BSTR name = nullptr;
      ASSERT_EQ(table->GetDocumentation(desc->memid, &name, nullptr, nullptr, nullptr), S_OK);
      EXPECT_EQ(Text(name), slots[i].name);
      SysFreeString(name);
      table->ReleaseFuncDesc(desc);
    }
  }
}

// The unnamed or named string value of HKEY_CLASSES_ROOT\`path` ("" when missing).
std::u16string ClassesValue(const std::u16string& path, const char16_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char16_t data[1024] = {};
  DWORD size = sizeof data - sizeof(char16_t);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : std::u16string();
}

TEST_F(ZarvoConnectionsTest, RegistrationWritesBothClassesAndUnregistrationRemovesThem) {
  void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto registration = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
  auto unregistration = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllUnregisterServer"));
  auto get_class_object = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(handle, "DllGetClassObject"));
  ASSERT_TRUE(registration && unregistration && get_class_object);

  ASSERT_EQ(registration(), S_OK);
  const std::u16string version_key = u"TypeLib\\" + GuidText(LIBID_ZarvoConnections) + u"\\1.0";
  EXPECT_TRUE(KeyExists(version_key + u"\\0\\win32"));
  struct Class {
    CLSID clsid;
    std::u16string prog_id;
    std::u16string description;
  };
  for (const Class& c : {Class{CLSID_OrvoConnections, u"ZarvoConnections.OrvoConnections", u"OrvoConnections Object"},
                         Class{CLSID_OrvoConnection, u"ZarvoConnections.OrvoConnection", u"OrvoConnection Object"}}) {
    const std::u16string key = u"CLSID\\" + GuidText(c.clsid);
    EXPECT_EQ(ClassesValue(key), c.description);
    EXPECT_EQ(ClassesValue(key + u"\\InprocServer32"), Wide(LibraryPath()));
    EXPECT_EQ(ClassesValue(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(ClassesValue(c.prog_id), c.description);
    EXPECT_EQ(ClassesValue(c.prog_id + u"\\Clsid"), GuidText(c.clsid));
    EXPECT_EQ(ClassesValue(key + u"\\ProgID"), c.prog_id);
    EXPECT_EQ(ClassesValue(key + u"\\Version"), u"1.0");
    EXPECT_EQ(ClassesValue(key + u"\\TypeLib"), GuidText(LIBID_ZarvoConnections));
    EXPECT_FALSE(KeyExists(key + u"\\VersionIndependentProgID"));
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(get_class_object(c.clsid, IID_IClassFactory, factory.put_void()), S_OK);
  }
  void* factory = reinterpret_cast<void*>(1);
  EXPECT_EQ(get_class_object(LIBID_ZarvoConnections, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);

  ASSERT_EQ(unregistration(), S_OK);
  EXPECT_FALSE(KeyExists(u"TypeLib\\" + GuidText(LIBID_ZarvoConnections)));
  EXPECT_FALSE(KeyExists(u"CLSID\\" + GuidText(CLSID_OrvoConnections)));
  EXPECT_FALSE(KeyExists(u"CLSID\\" + GuidText(CLSID_OrvoConnection)));
  EXPECT_FALSE(KeyExists(u"ZarvoConnections.OrvoConnection"));
  dlclose(handle);
}

TEST_F(ZarvoConnectionsTest, CreatorFailsWithThePlatformCodeWhenTheClassIsNotRegistered) {
  try {
    CoOrvoConnection::Create();
    FAIL() << "created an unregistered class";
  } catch (const EHResultError& error) {
    EXPECT_EQ(error.code(), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(std::string(error.what()), SystemTextFor(REGDB_E_CLASSNOTREG));
  }
}

}  // namespace
}  // namespace zarvo::server::testing
