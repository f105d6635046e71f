// A script client's view: the class by ProgID, every call by name through
// IDispatch, as CreateObject("ADODB.Connection") would make them.
#include <gtest/gtest.h>

#include <vector>

#include "automation/enum_variant.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "component_fixture.h"

namespace zarvo::ado::testing {
namespace {

using zarvo::automation::Variant;

// Invokes member `name` of `object` with `args` (in the script's order).
HRESULT Call(IDispatch* object, const char16_t* name, WORD flags, std::vector<Variant> args, VARIANT* result) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->ptr());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  EXCEPINFO exception{};
  UINT arg_error = 0;
  hr = object->Invoke(id, IID_NULL, 0, flags, &params, result, &exception, &arg_error);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

ComPtr<IDispatch> Object(const VARIANT& v) {
  EXPECT_EQ(v.vt, VT_DISPATCH);
  return v.vt == VT_DISPATCH ? ComPtr<IDispatch>(v.pdispVal) : ComPtr<IDispatch>();
}

class LateBound : public ComponentTest {};

TEST_P(LateBound, ScriptStyleClientReadsRowsByName) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ADODB.Connection", &clsid), S_OK);
  ComPtr<IDispatch> connection;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, connection.put_void()), S_OK);

  Variant ignored;
  ASSERT_EQ(Call(connection.get(), u"ConnectionString", DISPATCH_PROPERTYPUT, {Variant(W(ConnectionText()))},
                 nullptr),
            S_OK);
  ASSERT_EQ(Call(connection.get(), u"Open", DISPATCH_METHOD, {}, nullptr), S_OK) << LastErrorText();
  Variant state;
  ASSERT_EQ(Call(connection.get(), u"State", DISPATCH_PROPERTYGET, {}, state.put()), S_OK);
  EXPECT_EQ(Describe(state.get()), "i4:1");

  std::string t = Table("script");
  for (const std::string& sql : {"CREATE TABLE " + t + " (id INTEGER, label VARCHAR(10))",
                                 "INSERT INTO " + t + " VALUES (1, 'uno'), (2, 'dos')"}) {
    Variant result;
    ASSERT_EQ(Call(connection.get(), u"Execute", DISPATCH_METHOD, {Variant(W(sql))}, result.put()), S_OK)
        << LastErrorText();
  }

  Variant rs_value;
  ASSERT_EQ(Call(connection.get(), u"Execute", DISPATCH_METHOD, {Variant(W("SELECT id, label FROM " + t + " ORDER BY id"))},
                 rs_value.put()),
            S_OK);
  ComPtr<IDispatch> rs = Object(rs_value.get());
  ASSERT_TRUE(rs);
  std::vector<std::string> seen;
  for (;;) {
    Variant eof;
    ASSERT_EQ(Call(rs.get(), u"EOF", DISPATCH_PROPERTYGET, {}, eof.put()), S_OK);
    if (eof.get().boolVal != VARIANT_FALSE) break;
    Variant fields_value;
    ASSERT_EQ(Call(rs.get(), u"Fields", DISPATCH_PROPERTYGET, {}, fields_value.put()), S_OK);
    ComPtr<IDispatch> fields = Object(fields_value.get());
    std::string row;
    for (Variant index : {Variant(LONG{0}), Variant(u"label")}) {
      Variant field_value;
      ASSERT_EQ(Call(fields.get(), u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {index}, field_value.put()), S_OK)
          << LastErrorText();
      ComPtr<IDispatch> field = Object(field_value.get());
      Variant value;
      ASSERT_EQ(Call(field.get(), u"Value", DISPATCH_PROPERTYGET, {}, value.put()), S_OK);
      row += (row.empty() ? "" : "|") + Describe(value.get());
    }
    seen.push_back(row);
    ASSERT_EQ(Call(rs.get(), u"MoveNext", DISPATCH_METHOD, {}, nullptr), S_OK);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"i4:1|str:uno", "i4:2|str:dos"}));

  // Failures come back as exceptions with the component's message.
  Variant nothing;
  EXPECT_EQ(Call(connection.get(), u"Execute", DISPATCH_METHOD, {Variant(u"SELEC 1")}, nothing.put()),
            DISP_E_EXCEPTION);
  ASSERT_EQ(Call(connection.get(), u"Close", DISPATCH_METHOD, {}, nullptr), S_OK);
  rs_value.clear();
  EXPECT_EQ(FinalRelease(rs), 0u);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

// What `For Each item In collection` does: DISPID_NEWENUM through Invoke,
// IEnumVARIANT from its answer, Next until S_FALSE (two at a time here, to
// cover a partial last batch). The enumerator is handed back in `keep` when
// asked for, so a test can release the collection before walking.
std::vector<ComPtr<IDispatch>> ForEach(ComPtr<IDispatch> collection, ComPtr<IEnumVARIANT>* keep = nullptr) {
  std::vector<ComPtr<IDispatch>> items;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant answer;
  EXPECT_EQ(collection->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                               answer.put(), nullptr, nullptr),
            S_OK)
      << LastErrorText();
  if (answer.vt() != VT_UNKNOWN && answer.vt() != VT_DISPATCH) {
    ADD_FAILURE() << "_NewEnum answered vt " << answer.vt();
    return items;
  }
  ComPtr<IEnumVARIANT> e;
  EXPECT_EQ(answer.get().punkVal->QueryInterface(IID_IEnumVARIANT, e.put_void()), S_OK);
  if (!e) return items;
  answer.clear();
  collection.reset();
  if (keep != nullptr) {
    *keep = e;
    return items;
  }
  for (;;) {
    VARIANT batch[2];
    ULONG fetched = 0;
    HRESULT hr = e->Next(2, batch, &fetched);
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << hr;
    for (ULONG i = 0; i < fetched; ++i) {
      EXPECT_EQ(batch[i].vt, VT_DISPATCH);
      if (batch[i].vt == VT_DISPATCH) items.emplace_back(batch[i].pdispVal);
      VariantClear(&batch[i]);
    }
    if (hr != S_OK) break;
  }
  EXPECT_EQ(FinalRelease(e), 0u);
  return items;
}

std::string Property(IDispatch* object, const char16_t* name) {
  Variant value;
  EXPECT_EQ(Call(object, name, DISPATCH_PROPERTYGET, {}, value.put()), S_OK) << LastErrorText();
  return Describe(value.get());
}

TEST_P(LateBound, ForEachWalksTheFieldsAndTheErrors) {
  ComPtr<IDispatch> connection;
  ASSERT_EQ(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, connection.put_void()),
            S_OK);
  ASSERT_EQ(Call(connection.get(), u"Open", DISPATCH_METHOD, {Variant(W(ConnectionText()))}, nullptr), S_OK)
      << LastErrorText();
  std::string t = Table("for_each");
  for (const std::string& sql : {"CREATE TABLE " + t + " (id INTEGER, label VARCHAR(10), note VARCHAR(10))",
                                 "INSERT INTO " + t + " VALUES (7, 'siete', NULL)"}) {
    Variant ignored;
    ASSERT_EQ(Call(connection.get(), u"Execute", DISPATCH_METHOD, {Variant(W(sql))}, ignored.put()), S_OK);
  }
  Variant rs_value;
  ASSERT_EQ(Call(connection.get(), u"Execute", DISPATCH_METHOD, {Variant(W("SELECT id, label, note FROM " + t))},
                 rs_value.put()),
            S_OK);
  ComPtr<IDispatch> rs = Object(rs_value.get());
  rs_value.clear();
  Variant fields_value;
  ASSERT_EQ(Call(rs.get(), u"Fields", DISPATCH_PROPERTYGET, {}, fields_value.put()), S_OK);

  std::vector<std::string> seen;
  for (const ComPtr<IDispatch>& field : ForEach(Object(fields_value.get()))) {
    seen.push_back(Property(field.get(), u"Name") + "=" + Property(field.get(), u"Value"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"str:id=i4:7", "str:label=str:siete", "str:note=null"}));

  // The enumerator holds its collection: with the recordset and the Fields
  // released, the walk still reaches every field (now reporting it closed).
  ComPtr<IEnumVARIANT> fields_enum;
  ForEach(Object(fields_value.get()), &fields_enum);
  fields_value.clear();
  EXPECT_EQ(FinalRelease(rs), 0u);
  ASSERT_TRUE(fields_enum);
  VARIANT batch[4];
  ULONG fetched = 0;
  EXPECT_EQ(fields_enum->Next(4, batch, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  EXPECT_EQ(Property(batch[2].pdispVal, u"Name"), "str:note");
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&batch[i]);
  EXPECT_EQ(FinalRelease(fields_enum), 0u);

  // Errors: empty after success, then the one error of a failure.
  Variant errors_value;
  ASSERT_EQ(Call(connection.get(), u"Errors", DISPATCH_PROPERTYGET, {}, errors_value.put()), S_OK);
  EXPECT_TRUE(ForEach(Object(errors_value.get())).empty());
  Variant nothing;
  EXPECT_EQ(Call(connection.get(), u"Execute", DISPATCH_METHOD, {Variant(u"SELEC 1")}, nothing.put()),
            DISP_E_EXCEPTION);
  std::vector<ComPtr<IDispatch>> errors = ForEach(Object(errors_value.get()));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(Property(errors[0].get(), u"Description").find("SELEC"), std::string::npos);
  errors.clear();
  errors_value.clear();

  ASSERT_EQ(Call(connection.get(), u"Close", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_P(LateBound, ScriptOpensARecordsetOnAConnectionOrAConnectionString) {
  ComPtr<IDispatch> connection;
  ASSERT_EQ(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, connection.put_void()),
            S_OK);
  ASSERT_EQ(Call(connection.get(), u"Open", DISPATCH_METHOD, {Variant(W(ConnectionText()))}, nullptr), S_OK)
      << LastErrorText();
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ADODB.Recordset", &clsid), S_OK);
  ComPtr<IDispatch> rs;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, rs.put_void()), S_OK);

  // rs.Open "SELECT ...", connection   (the rest of the arguments left out)
  for (Variant on : {Variant(connection.get()), Variant(W(ConnectionText()))}) {
    ASSERT_EQ(Call(rs.get(), u"Open", DISPATCH_METHOD, {Variant(u"SELECT 'hello' AS greeting"), on}, nullptr), S_OK)
        << LastErrorText();
    EXPECT_EQ(Property(rs.get(), u"State"), "i4:1");
    Variant active;
    ASSERT_EQ(Call(rs.get(), u"ActiveConnection", DISPATCH_PROPERTYGET, {}, active.put()), S_OK);
    ASSERT_EQ(active.vt(), VT_DISPATCH);
    if (on.vt() == VT_DISPATCH) {
      EXPECT_EQ(active.get().pdispVal, connection.get());
    }
    EXPECT_EQ(Property(active.get().pdispVal, u"State"), "i4:1");
    Variant value;
    ASSERT_EQ(Call(rs.get(), u"Collect", DISPATCH_PROPERTYGET, {Variant(u"greeting")}, value.put()), S_OK);
    EXPECT_EQ(Describe(value.get()), "str:hello");
    ASSERT_EQ(Call(rs.get(), u"Close", DISPATCH_METHOD, {}, nullptr), S_OK);
  }
  ASSERT_EQ(Call(connection.get(), u"Close", DISPATCH_METHOD, {}, nullptr), S_OK);
  EXPECT_EQ(FinalRelease(rs), 0u);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, LateBound, ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::OdbcSqlite),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return engine::testing::EngineName(info.param);
                         });

}  // namespace
}  // namespace zarvo::ado::testing
