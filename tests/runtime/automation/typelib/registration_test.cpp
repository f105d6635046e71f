// RegisterTypeLib / UnRegisterTypeLib / LoadRegTypeLib against a registry
// in a directory of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "com/initialization.h"
#include "dispatch_fixture.h"
#include "registry/registry.h"
#include "support/temp_dir.h"

namespace zarvo::testing {
namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string GuidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return Wide(buf);
}

// The string value `name` of HKEY_CLASSES_ROOT\`path`, or nothing.
std::optional<std::u16string> ReadString(const std::u16string& path, const char16_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char16_t buffer[1024];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::u16string(buffer);
}

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class RegistrationTest : public RegistrySandbox {
 protected:
  void SetUp() override {
    RegistrySandbox::SetUp();
    path_ = WidgetServerPath();
    ASSERT_EQ(LoadTypeLib(Wide(path_).c_str(), lib_.put()), S_OK);
  }
  void TearDown() override {
    lib_.reset();
    RegistrySandbox::TearDown();
  }

  std::u16string VersionKey() const { return u"TypeLib\\" + GuidText(LIBID_DispatchTest) + u"\\1.0"; }

  std::string path_;
  ComPtr<ITypeLib> lib_;
};

TEST_F(RegistrationTest, RegisterWritesTheLibraryAndItsAutomationInterfaces) {
  std::u16string dir = Wide(std::filesystem::path(path_).parent_path().string());
  ASSERT_EQ(RegisterTypeLib(lib_.get(), Wide(path_).c_str(), dir.c_str()), S_OK);

  const std::tuple<std::u16string, const char16_t*, std::u16string> expected[] = {
      {VersionKey(), nullptr, u"Zarvo dispatch test library"},
      {VersionKey() + u"\\0\\win64", nullptr, Wide(path_)},
      {VersionKey() + u"\\FLAGS", nullptr, u"0"},
      {VersionKey() + u"\\HELPDIR", nullptr, dir},
      {u"Interface\\" + GuidText(IID_IWidget), nullptr, u"IWidget"},
      {u"Interface\\" + GuidText(IID_IWidget) + u"\\ProxyStubClsid32", nullptr, u"{00020424-0000-0000-C000-000000000046}"},
      {u"Interface\\" + GuidText(IID_IWidget) + u"\\TypeLib", nullptr, GuidText(LIBID_DispatchTest)},
      {u"Interface\\" + GuidText(IID_IWidget) + u"\\TypeLib", u"Version", u"1.0"},
      {u"Interface\\" + GuidText(DIID_IWidgetEvents), nullptr, u"IWidgetEvents"},
  };
  for (const auto& [key, name, value] : expected) {
    EXPECT_EQ(ReadString(key, name), value) << std::string(key.begin(), key.end());
  }
  // Enumerations and classes are not interfaces.
  EXPECT_FALSE(KeyExists(u"Interface\\" + GuidText(CLSID_Widget)));
}

TEST_F(RegistrationTest, RegisteredLibrariesLoadByIdentifier) {
  ASSERT_EQ(RegisterTypeLib(lib_.get(), Wide(path_).c_str(), nullptr), S_OK);
  struct Case {
    WORD major, minor;
    LCID lcid;
    HRESULT hr;
  } cases[] = {{1, 0, 0, S_OK}, {1, 0, 0x409, S_OK}, {1, 1, 0, TYPE_E_LIBNOTREGISTERED}, {2, 0, 0, TYPE_E_LIBNOTREGISTERED}};
  for (const Case& c : cases) {
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(LoadRegTypeLib(LIBID_DispatchTest, c.major, c.minor, c.lcid, lib.put()), c.hr) << c.major << "." << c.minor;
    if (c.hr == S_OK) {
      EXPECT_EQ(lib.get(), lib_.get());
    }
  }
  BSTR path = nullptr;
  ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_DispatchTest, 1, 0, 0, &path), S_OK);
  EXPECT_EQ(Text(path), Wide(path_));
  SysFreeString(path);
  ComPtr<ITypeLib> none;
  EXPECT_EQ(LoadRegTypeLib(IID_IWidget, 1, 0, 0, none.put()), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(RegistrationTest, UnregisterRemovesExactlyWhatRegisterWrote) {
  // Someone else's interface stays.
  HKEY other = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Interface\\{11111111-2222-3333-4444-555555555555}", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &other, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(other);
  ASSERT_EQ(RegisterTypeLib(lib_.get(), Wide(path_).c_str(), u"/tmp"), S_OK);
  ASSERT_EQ(UnRegisterTypeLib(LIBID_DispatchTest, 1, 0, 0, SYS_WIN64), S_OK);
  EXPECT_FALSE(KeyExists(u"TypeLib\\" + GuidText(LIBID_DispatchTest)));
  EXPECT_FALSE(KeyExists(u"Interface\\" + GuidText(IID_IWidget)));
  EXPECT_FALSE(KeyExists(u"Interface\\" + GuidText(DIID_IWidgetEvents)));
  EXPECT_TRUE(KeyExists(u"Interface\\{11111111-2222-3333-4444-555555555555}"));
  EXPECT_EQ(UnRegisterTypeLib(LIBID_DispatchTest, 1, 0, 0, SYS_WIN64), TYPE_E_REGISTRYACCESS);
  ComPtr<ITypeLib> lib;
  EXPECT_EQ(LoadRegTypeLib(LIBID_DispatchTest, 1, 0, 0, lib.put()), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(RegistrationTest, ServerRegistrationAndLoadTypeLibExRegister) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(ReadString(u"CLSID\\" + GuidText(CLSID_Widget) + u"\\InprocServer32"), Wide(path_));
  EXPECT_EQ(ReadString(VersionKey() + u"\\0\\win64"), Wide(path_));
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(u"TypeLib\\" + GuidText(LIBID_DispatchTest)));
  EXPECT_FALSE(KeyExists(u"CLSID\\" + GuidText(CLSID_Widget)));

  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLibEx(Wide(path_).c_str(), REGKIND_REGISTER, lib.put()), S_OK);
  EXPECT_EQ(ReadString(VersionKey() + u"\\0\\win64"), Wide(path_));
  lib.reset();
  EXPECT_EQ(LoadTypeLibEx(u"stdole2.tlb", REGKIND_REGISTER, lib.put()), TYPE_E_REGISTRYACCESS);
}

// The shared in-process exports write each class's entries, and remove
// exactly those: a key someone else added under the class stays, with the
// class key that holds it.
TEST_F(RegistrationTest, ServerExportsWriteTheClassEntriesAndRemoveOnlyThem) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  const std::u16string clsid = GuidText(CLSID_Widget);
  const std::u16string key = u"CLSID\\" + clsid;
  const struct {
    std::u16string path;
    const char16_t* name;
    std::optional<std::u16string> data;
  } entries[] = {
      {key, nullptr, u"Widget Object"},
      {key + u"\\InprocServer32", nullptr, Wide(path_)},
      {key + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
      {u"DispatchTest.Widget", nullptr, u"Widget Object"},
      {u"DispatchTest.Widget\\Clsid", nullptr, clsid},
      {key + u"\\ProgID", nullptr, u"DispatchTest.Widget"},
      {key + u"\\Version", nullptr, u"1.0"},
      {key + u"\\TypeLib", nullptr, GuidText(LIBID_DispatchTest)},
      {key + u"\\VersionIndependentProgID", nullptr, std::nullopt},  // not asked for by this library
  };
  for (const auto& entry : entries) {
    EXPECT_EQ(ReadString(entry.path, entry.name), entry.data) << std::string(entry.path.begin(), entry.path.end());
  }

  HKEY foreign = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (key + u"\\Implemented Categories").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &foreign, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(foreign);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  for (const auto& entry : entries) {
    if (entry.path != key) {
      EXPECT_FALSE(KeyExists(entry.path)) << std::string(entry.path.begin(), entry.path.end());
    }
  }
  EXPECT_TRUE(KeyExists(key + u"\\Implemented Categories"));
  EXPECT_EQ(DllUnregisterServer(), S_OK) << "nothing left to remove is no failure";
}

TEST_F(RegistrationTest, RegisteredClassIsCreatedAndCalledLateBound) {
  com::ThreadInitialization com;
  ASSERT_EQ(DllRegisterServer(), S_OK);
  ComPtr<IDispatch> widget;
  ASSERT_EQ(CoCreateInstance(CLSID_Widget, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, widget.put_void()), S_OK);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"add")};
  DISPID id = 0;
  ASSERT_EQ(widget->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  VARIANT args[2];
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString(u"42");
  args[1].vt = VT_I4;
  args[1].lVal = 8;
  DISPPARAMS params{args, nullptr, 2, 0};
  Variant result;
  ASSERT_EQ(widget->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result.put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(result.get().lVal, 50);
  SysFreeString(args[0].bstrVal);
  EXPECT_EQ(widget.detach()->Release(), 0u);

  // The class description creates the class too.
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(lib_->GetTypeInfoOfGuid(CLSID_Widget, coclass.put()), S_OK);
  void* object = nullptr;
  ASSERT_EQ(coclass->CreateInstance(nullptr, IID_IWidget, &object), S_OK);
  EXPECT_EQ(static_cast<IWidget*>(object)->Release(), 0u);
  ASSERT_EQ(DllUnregisterServer(), S_OK);
}

TEST_F(RegistrationTest, RegistrationNeedsAFullPath) {
  EXPECT_EQ(RegisterTypeLib(lib_.get(), u"relative/lib.so", nullptr), E_INVALIDARG);
  EXPECT_EQ(RegisterTypeLib(nullptr, u"/x.tlb", nullptr), E_INVALIDARG);
  EXPECT_FALSE(KeyExists(u"TypeLib\\" + GuidText(LIBID_DispatchTest)));
}

}  // namespace
}  // namespace zarvo::testing
