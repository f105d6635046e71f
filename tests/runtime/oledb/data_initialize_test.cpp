// IDataInitialize and the service's registration, through the registered
// library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/error_info.h"
#include "registry/registry.h"
#include "service_fixture.h"

namespace zarvo::oledb::testing {
namespace {

class DataInitialize : public RegisteredService {};

std::string ReadClassesRootValue(const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  char16_t buffer[1024] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? U(buffer) : "<no value>";
}

TEST_F(DataInitialize, RegistrationNamesTheLibraryApartmentAndProgId) {
  const std::u16string key = u"CLSID\\{2206CDB2-19C1-11D1-89E0-00C04FD7A829}";
  EXPECT_EQ(ReadClassesRootValue(key + u"\\InprocServer32", nullptr), ServiceLibraryPath());
  EXPECT_EQ(ReadClassesRootValue(key + u"\\InprocServer32", u"ThreadingModel"), "Apartment");
  EXPECT_EQ(ReadClassesRootValue(key + u"\\ProgID", nullptr), "DataLinks");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"DataLinks", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_DataLinks);

  std::string output;
  ASSERT_EQ(RunRegsvr("/s /u " + ServiceLibraryPath(), &output), 0) << output;
  EXPECT_EQ(ReadClassesRootValue(key, nullptr), "<missing>");
  EXPECT_NE(CLSIDFromProgID(u"DataLinks", &clsid), S_OK);
  ComPtr<IDataInitialize> none;
  EXPECT_EQ(CoCreateInstance(CLSID_DataLinks, nullptr, CLSCTX_INPROC_SERVER, IID_IDataInitialize, none.put_void()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(DataInitialize, OneObjectAnswersBothInterfacesWithOneIdentity) {
  ComPtr<IDataInitialize> initialize = NewDataInitialize();
  ASSERT_TRUE(initialize);
  ComPtr<IDBPromptInitialize> prompt = initialize.as<IDBPromptInitialize>();
  ComPtr<IUnknown> a = initialize.as<IUnknown>();
  ComPtr<IUnknown> b = prompt.as<IUnknown>();
  EXPECT_EQ(a.get(), b.get());
  ComPtr<ISupportErrorInfo> support = initialize.as<ISupportErrorInfo>();
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDataInitialize), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDBPromptInitialize), S_OK);
  support.reset();
  a.reset();
  b.reset();
  prompt.reset();
  EXPECT_EQ(FinalRelease(initialize), 0u);
}

struct RoundTrip {
  const char* given;
  const char* with_password;
  const char* without_password;
};

TEST_F(DataInitialize, GetInitializationStringAnswersTheStringWithOrWithoutThePassword) {
  const RoundTrip cases[] = {
      {"Provider=SQLite;Data Source=/data/app.db", "Provider=SQLite;Data Source=/data/app.db",
       "Provider=SQLite;Data Source=/data/app.db"},
      {"Provider=PostgreSQL;Host=db;Port=5432;Database=sales;User ID=ana;Password=s3cret",
       "Provider=PostgreSQL;Host=db;Port=5432;Database=sales;User ID=ana;Password=s3cret",
       "Provider=PostgreSQL;Host=db;Port=5432;Database=sales;User ID=ana"},
      {"Provider=MSDASQL.1;DSN=books;UID=ana;PWD=x", "Provider=MSDASQL.1;DSN=books;UID=ana;PWD=x",
       "Provider=MSDASQL.1;DSN=books;UID=ana"},
      // Values are quoted as they need: a password with separators and
      // quotes comes back in a form that reads as the same value.
      {"Provider=PostgreSQL;Host=db;Password=\"a;b=\"\"c\"\"\"", "Provider=PostgreSQL;Host=db;Password='a;b=\"c\"'",
       "Provider=PostgreSQL;Host=db"},
      // Both spellings of the password are secrets.
      {"Provider=ODBC;Driver={SQLite3};Password=a;PWD=b", "Provider=ODBC;Driver=SQLite3;Password=a;PWD=b",
       "Provider=ODBC;Driver=SQLite3"},
      // Without Provider the engine's default (SQLite) is meant.
      {" Data Source = /x.db ; ", "Data Source=/x.db", "Data Source=/x.db"},
      {"", "", ""},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.given);
    ComPtr<IUnknown> data_source = DataSourceFor(c.given);
    ASSERT_TRUE(data_source);
    EXPECT_EQ(InitializationStringOf(data_source.get(), true), c.with_password);
    EXPECT_EQ(InitializationStringOf(data_source.get(), false), c.without_password);
    EXPECT_EQ(FinalRelease(data_source), 0u);
  }
}

TEST_F(DataInitialize, ANullInitializationStringGivesAnEmptyDataSource) {
  ComPtr<IDataInitialize> service = NewDataInitialize();
  ComPtr<IUnknown> data_source;
  ASSERT_EQ(service->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, data_source.put()), S_OK);
  EXPECT_EQ(InitializationStringOf(data_source.get()), "");
}

struct BadString {
  const char* text;
  const char* message_part;
};

TEST_F(DataInitialize, MalformedStringsAndUnknownProvidersAreBadInitStrings) {
  const BadString cases[] = {
      {"Provider=SQLite;Data Source=\"/unterminated", "unterminated quoted value"},
      {"Provider=SQLite;=value", "a key is missing"},
      {"Provider=SQLite;Data Source", "expected '='"},
      {"Provider=Oracle;Data Source=orcl;Password=hidden", "'Oracle' is not known"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb", "is not known"},
  };
  ComPtr<IDataInitialize> service = NewDataInitialize();
  for (const BadString& c : cases) {
    SCOPED_TRACE(c.text);
    const std::u16string text = W(c.text);
    IUnknown* data_source = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(service->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, text.c_str(), IID_IUnknown, &data_source),
              DB_E_BADINITSTRING);
    EXPECT_EQ(data_source, nullptr);
    const std::string message = LastErrorText();
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    EXPECT_EQ(message.find("hidden"), std::string::npos) << message;
  }
}

TEST_F(DataInitialize, GetDataSourceRefusesAggregationOtherInterfacesAndANullResult) {
  ComPtr<IDataInitialize> service = NewDataInitialize();
  const std::u16string text = u"Provider=SQLite;Data Source=/x.db";
  ComPtr<IUnknown> data_source;
  EXPECT_EQ(service->GetDataSource(service.get(), CLSCTX_INPROC_SERVER, text.c_str(), IID_IUnknown, data_source.put()),
            CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(data_source);
  EXPECT_EQ(service->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, text.c_str(), IID_IDataInitialize,
                                   data_source.put()),
            E_NOINTERFACE);
  EXPECT_FALSE(data_source);
  EXPECT_EQ(service->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, text.c_str(), IID_IUnknown, nullptr), E_INVALIDARG);
}

TEST_F(DataInitialize, GetInitializationStringRefusesObjectsItDidNotMake) {
  ComPtr<IDataInitialize> service = NewDataInitialize();
  LPOLESTR text = reinterpret_cast<LPOLESTR>(0x1);
  // The service object itself is no data source.
  EXPECT_EQ(service->GetInitializationString(service.get(), 1, &text), E_NOINTERFACE);
  EXPECT_EQ(text, nullptr);
  EXPECT_NE(LastErrorText().find("not a data source"), std::string::npos);
  EXPECT_EQ(service->GetInitializationString(nullptr, 1, &text), E_INVALIDARG);
  ComPtr<IUnknown> data_source = DataSourceFor("Provider=SQLite;Data Source=/x.db");
  EXPECT_EQ(service->GetInitializationString(data_source.get(), 1, nullptr), E_INVALIDARG);
}

TEST_F(DataInitialize, DataSourcesAnswerIUnknownOnly) {
  ComPtr<IUnknown> data_source = DataSourceFor("Provider=SQLite;Data Source=/x.db");
  for (const IID* iid : {&IID_IDataInitialize, &IID_IDBPromptInitialize, &IID_IClassFactory}) {
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(data_source->QueryInterface(*iid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
  }
  EXPECT_EQ(FinalRelease(data_source), 0u);
}

TEST_F(DataInitialize, TheOtherMembersAreNotImplemented) {
  ComPtr<IDataInitialize> service = NewDataInitialize();
  IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(service->CreateDBInstance(CLSID_DataLinks, nullptr, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, &object),
            E_NOTIMPL);
  EXPECT_EQ(object, nullptr);
  MULTI_QI query{&IID_IUnknown, reinterpret_cast<IUnknown*>(0x1), S_OK};
  EXPECT_EQ(service->CreateDBInstanceEx(CLSID_DataLinks, nullptr, CLSCTX_INPROC_SERVER, nullptr, nullptr, 1, &query),
            E_NOTIMPL);
  EXPECT_EQ(query.pItf, nullptr);
  EXPECT_EQ(query.hr, E_NOTIMPL);
  LPOLESTR text = reinterpret_cast<LPOLESTR>(0x1);
  EXPECT_EQ(service->LoadStringFromStorage(u"/x.udl", &text), E_NOTIMPL);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(service->WriteStringToStorage(u"/x.udl", u"Provider=SQLite", 0), E_NOTIMPL);
  ComPtr<IDBPromptInitialize> prompt = service.as<IDBPromptInitialize>();
  LPCOLESTR file = u"x";
  EXPECT_EQ(prompt->PromptFileName(nullptr, 0, nullptr, nullptr, &file), E_NOTIMPL);
  EXPECT_EQ(file, nullptr);
}

TEST_F(DataInitialize, ADataSourceKeepsTheLibraryLoaded) {
  ComPtr<IUnknown> data_source = DataSourceFor("Provider=SQLite;Data Source=/x.db");
  void* library = dlopen(ServiceLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto can_unload = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);
  // It may be handed back to a DataLinks object later, whose code must be there.
  EXPECT_EQ(can_unload(), S_FALSE);
  EXPECT_EQ(FinalRelease(data_source), 0u);
  EXPECT_EQ(can_unload(), S_OK);
  dlclose(library);
}

}  // namespace
}  // namespace zarvo::oledb::testing
