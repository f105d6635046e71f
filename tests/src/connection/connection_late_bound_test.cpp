// The connection object as a script drives it: created by ProgID, every
// member reached by name through IDispatch, no generated declarations used.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "automation/oleauto.h"
#include "automation/variant.h"
#include "com/coapi.h"
#include "connection_fixture.h"

namespace zarvo::connection::testing {
namespace {

using automation::Variant;

class LateBoundConnectionTest : public RegisteredServer {
 protected:
  // The object is asked for IDispatch directly, so every later call goes through names and DISPIDs
  // alone.
  ComPtr<IDispatch> CreateByProgId(const char16_t* prog_id) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(prog_id, &clsid), S_OK);
    ComPtr<IDispatch> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()), S_OK);
    return object;
  }

  // Invokes `name` with `arguments` (first argument first); answers the
  // HRESULT and puts the result into `result`.
  HRESULT Call(IDispatch* object, const char16_t* name, WORD flags, std::vector<VARIANT> arguments,
               Variant* result = nullptr, EXCEPINFO* exception = nullptr) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) return hr;
    // IDispatch takes arguments last first, so {sql, rs} is passed as rgvarg {rs, sql}; the
    // VARIANT structs are shallow copies, and the values they point to stay owned by the caller's
    // Variant objects.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put must mark its one argument with the named DISPID_PROPERTYPUT, as IDispatch
    // requires for puts.
    if (flags == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &put_id;
      params.cNamedArgs = 1;
    }
    // Without a caller's EXCEPINFO the object still gets one to fill, and its strings are freed
    // right after the call.
    EXCEPINFO ignored{};
    UINT arg_error = 0;
    hr = object->Invoke(id, IID_NULL, 0, flags, &params, result == nullptr ? nullptr : result->put(),
                        exception == nullptr ? &ignored : exception, &arg_error);
    if (exception == nullptr) {
      SysFreeString(ignored.bstrSource);
      SysFreeString(ignored.bstrDescription);
      SysFreeString(ignored.bstrHelpFile);
    }
    return hr;
  }
  Variant Get(IDispatch* object, const char16_t* name) {
    Variant result;
    // The member name is streamed so that a failure shows which property broke.
    EXPECT_EQ(Call(object, name, DISPATCH_PROPERTYGET, {}, &result), S_OK) << Utf8(Bstr(name).get());
    return result;
  }
  void Put(IDispatch* object, const char16_t* name, const Variant& value) {
    EXPECT_EQ(Call(object, name, DISPATCH_PROPERTYPUT, {value.get()}), S_OK) << Utf8(Bstr(name).get());
  }
  // ChangeType to VT_BSTR makes any result, numbers included, readable as text.
  static std::string TextOf(const Variant& value) { return Utf8(value.ChangeType(VT_BSTR).get().bstrVal); }
};

TEST_F(LateBoundConnectionTest, AScriptSavesLoadsOpensAndQueriesByNameOnly) {
  ComPtr<IDispatch> connection = CreateByProgId(u"ZarvoConnections.OrvoConnection");
  ASSERT_TRUE(connection);
  // 38 characters is the braced registry form of a GUID.
  EXPECT_EQ(TextOf(Get(connection.get(), u"GUID")).size(), 38u);

  // Scripts hand the root over by reference to their own variable.
  Variant root(static_cast<LONG>(0x80000001u));
  VARIANT by_reference{};
  by_reference.vt = VT_BYREF | VT_VARIANT;
  // The reference points at root's own VARIANT, so the property has to read through VT_BYREF |
  // VT_VARIANT to get the value.
  by_reference.pvarVal = root.ptr();
  ASSERT_EQ(Call(connection.get(), u"RootKey", DISPATCH_PROPERTYPUT, {by_reference}), S_OK);
  // The lower-case name checks that members are found without regard to case.
  Put(connection.get(), u"registrykey", Variant(u"Software\\Orvo\\Script"));
  Put(connection.get(), u"Password", Variant(u"clave"));
  Put(connection.get(), u"Author", Variant(u"guion"));
  const std::string database = (registry_dir() / "script.db").string();
  Put(connection.get(), u"ConnectionString",
      Variant(Wide("Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + database)));
  Variant saved;
  ASSERT_EQ(Call(connection.get(), u"Save", DISPATCH_METHOD, {}, &saved), S_OK) << LastErrorText();
  EXPECT_EQ(saved.vt(), VT_BOOL);
  // Save must answer True as a VT_BOOL, not merely return S_OK.
  EXPECT_EQ(saved.get().boolVal, VARIANT_TRUE);

  // Changing Author after Save and then calling Load must bring back "guion", so Load reads the
  // value from the registry rather than keeping the one in memory.
  Put(connection.get(), u"Author", Variant(u"cambiado"));
  ASSERT_EQ(Call(connection.get(), u"Load", DISPATCH_METHOD, {}), S_OK) << LastErrorText();
  EXPECT_EQ(TextOf(Get(connection.get(), u"Author")), "guion");

  Put(connection.get(), u"Active", Variant(true));
  EXPECT_EQ(Get(connection.get(), u"Active").get().boolVal, VARIANT_TRUE);
  // rs is in/out: a script passes a reference to an Empty variable.
  Variant rs;
  VARIANT rs_reference{};
  rs_reference.vt = VT_BYREF | VT_VARIANT;
  rs_reference.pvarVal = rs.ptr();
  Variant rows;
  ASSERT_EQ(Call(connection.get(), u"ExecuteSQL", DISPATCH_METHOD, {Variant(u"SELECT 6 * 7").get(), rs_reference},
                 &rows),
            S_OK)
      << LastErrorText();
  EXPECT_EQ(rows.get().boolVal, VARIANT_TRUE);
  // The recordset comes back through the reference into rs, as either kind of interface pointer.
  ASSERT_TRUE(rs.vt() == VT_DISPATCH || rs.vt() == VT_UNKNOWN) << rs.vt();
  // rs is cleared and the connection closed before the last release, so the count can be expected
  // to reach 0.
  rs.clear();
  Put(connection.get(), u"Active", Variant(false));
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(LateBoundConnectionTest, TheSystemsErrorsArriveAsExceptionInformation) {
  ComPtr<IDispatch> connection = CreateByProgId(u"ZarvoConnections.OrvoConnection");
  EXCEPINFO exception{};
  Variant result;
  // With no root or key set, Save fails; through IDispatch the failure arrives as
  // DISP_E_EXCEPTION, with the HRESULT in scode and the source and description filled in.
  EXPECT_EQ(Call(connection.get(), u"Save", DISPATCH_METHOD, {}, &result, &exception), DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_UNEXPECTED);
  EXPECT_EQ(Utf8(exception.bstrSource), "ZarvoConnections.OrvoConnection");
  EXPECT_EQ(Utf8(exception.bstrDescription),
            "Necesita especificar la raiz y llave del registro en donde se va a grabar y/o cargar la información de la "
            "conexión");
  // A filled EXCEPINFO's strings belong to the caller.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  // An unknown name already fails in GetIDsOfNames, so Call returns before Invoke.
  EXPECT_EQ(Call(connection.get(), u"NoSuchMember", DISPATCH_METHOD, {}), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

}  // namespace
}  // namespace zarvo::connection::testing
