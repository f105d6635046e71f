#include "component_fixture.h"

#include <unistd.h>

#include <cstdio>

#include "automation/oleauto.h"
#include "text/code_page.h"

namespace zarvo::ado::testing {

using engine::testing::UsesServer;

std::string LastErrorText() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR description = nullptr;
  info->GetDescription(&description);
  std::string text = U(description);
  SysFreeString(description);
  return text;
}

std::u16string W(const std::string& text) { return zarvo::text::Utf8ToWide(text); }
std::string U(BSTR text) {
  return text == nullptr ? std::string() : zarvo::text::WideToUtf8(std::u16string_view(text, SysStringLen(text)));
}

namespace {

std::string LibraryPath() { return (zarvo::testing::BuildDir() / "lib" / "libzado.so").string(); }

void RegisterComponent() {
  std::string output;
  ASSERT_EQ(RunRegsvr("/s " + LibraryPath(), &output), 0) << output;
}

}  // namespace

void RegisteredComponent::SetUp() {
  RegistrySandbox::SetUp();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  RegisterComponent();
}

void RegisteredComponent::TearDown() {
  CoUninitialize();
  RegistrySandbox::TearDown();
}

void ComponentTest::SetUp() {
  RegistrySandbox::SetUp();
  if (UsesServer(engine())) ZARVO_REQUIRE_POSTGRES();
  if (engine() == Engine::OdbcSqlite || engine() == Engine::OdbcPostgres) engine::testing::ConfigureOdbc();
  dir_ = std::make_unique<zarvo::testing::TempDir>();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  initialized_ = true;
  RegisterComponent();
}

void ComponentTest::TearDown() {
  if (initialized_) {
    if (UsesServer(engine()) && !tables_.empty()) {
      ComPtr<_Connection> cleanup = NewConnection();
      Bstr text(W(ConnectionText()));
      if (cleanup && SUCCEEDED(cleanup->Open(text.get(), nullptr, nullptr, -1))) {
        for (const std::string& table : tables_) {
          Bstr drop(W("DROP TABLE IF EXISTS " + table));
          ComPtr<_Recordset> ignored;
          cleanup->Execute(drop.get(), nullptr, adCmdText, ignored.put());
        }
        cleanup->Close();
      }
    }
    CoUninitialize();
  }
  RegistrySandbox::TearDown();
}

std::string ComponentTest::ConnectionText(const std::string& password) const {
  return engine::testing::ConnectionTextFor(engine(), (dir_->path() / "test.db").string(), password);
}

ComPtr<_Connection> ComponentTest::NewConnection() {
  ComPtr<_Connection> connection;
  EXPECT_EQ(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection, connection.put_void()),
            S_OK);
  return connection;
}

ComPtr<_Connection> ComponentTest::Connect() {
  ComPtr<_Connection> connection = NewConnection();
  if (!connection) return connection;
  Bstr text(W(ConnectionText()));
  HRESULT hr = connection->Open(text.get(), nullptr, nullptr, -1);
  EXPECT_EQ(hr, S_OK) << LastErrorText();
  return connection;
}

ComPtr<_Recordset> ComponentTest::Run(_Connection* connection, const std::string& sql, LONG* affected,
                                      LONG options) {
  Bstr text(W(sql));
  VARIANT records;
  VariantInit(&records);
  ComPtr<_Recordset> recordset;
  HRESULT hr = connection->Execute(text.get(), &records, options, recordset.put());
  EXPECT_EQ(hr, S_OK) << sql << ": " << LastErrorText();
  if (affected != nullptr) *affected = records.vt == VT_I4 ? records.lVal : -99;
  return recordset;
}

std::string ComponentTest::Table(const std::string& base) {
  std::string name = base + "_" + std::to_string(getpid());
  tables_.push_back(name);
  return name;
}

std::vector<std::string> ComponentTest::Rows(_Connection* connection, const std::string& sql) {
  ComPtr<_Recordset> rs = Run(connection, sql);
  return rs ? ReadRows(rs.get()) : std::vector<std::string>{};
}

std::vector<std::string> ReadRows(_Recordset* rs) {
  std::vector<std::string> rows;
  ComPtr<Fields> fields;
  EXPECT_EQ(rs->get_Fields(fields.put()), S_OK);
  LONG count = 0;
  fields->get_Count(&count);
  VARIANT_BOOL eof = VARIANT_TRUE;
  while (SUCCEEDED(rs->get_EOF(&eof)) && eof == VARIANT_FALSE) {
    std::string row;
    for (LONG i = 0; i < count; ++i) {
      VARIANT index;
      VariantInit(&index);
      index.vt = VT_I4;
      index.lVal = i;
      ComPtr<Field> field;
      EXPECT_EQ(fields->get_Item(index, field.put()), S_OK);
      VARIANT value;
      VariantInit(&value);
      EXPECT_EQ(field->get_Value(&value), S_OK) << LastErrorText();
      row += (i ? "|" : "") + Describe(value);
      VariantClear(&value);
    }
    rows.push_back(row);
    EXPECT_EQ(rs->MoveNext(), S_OK) << LastErrorText();
  }
  return rows;
}

std::string Describe(const VARIANT& value) {
  char buf[64];
  switch (value.vt) {
    case VT_NULL: return "null";
    case VT_EMPTY: return "empty";
    case VT_I2: return "i2:" + std::to_string(value.iVal);
    case VT_I4: return "i4:" + std::to_string(value.lVal);
    case VT_I8: return "i8:" + std::to_string(value.llVal);
    case VT_R4: std::snprintf(buf, sizeof buf, "r4:%g", static_cast<double>(value.fltVal)); return buf;
    case VT_R8: std::snprintf(buf, sizeof buf, "r8:%g", value.dblVal); return buf;
    case VT_BOOL: return "bool:" + std::to_string(value.boolVal);
    case VT_BSTR: return "str:" + U(value.bstrVal);
    case VT_DATE: std::snprintf(buf, sizeof buf, "date:%.6f", value.date); return buf;
    case VT_DECIMAL: {
      VARIANT text;
      VariantInit(&text);
      VariantChangeType(&text, &value, 0, VT_BSTR);
      std::string out = "dec:" + U(text.bstrVal);
      VariantClear(&text);
      return out;
    }
    case VT_ARRAY | VT_UI1: {
      std::string out = "bytes:";
      LONG upper = -1;
      SafeArrayGetUBound(value.parray, 1, &upper);
      unsigned char* data = nullptr;
      SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&data));
      for (LONG i = 0; i <= upper; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
      }
      SafeArrayUnaccessData(value.parray);
      return out;
    }
    default: return "vt:" + std::to_string(value.vt);
  }
}

}  // namespace zarvo::ado::testing
