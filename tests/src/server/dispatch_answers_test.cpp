// The runtime's IDispatch (automation::DispatchObject) answers every bad
// argument the same way, whichever component serves it: one table, run
// against the server's automation objects and the database component's.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZarvoFrameTest.h"
#include "ado/msado15.h"
#include "automation/bstr.h"
#include "automation/oleauto.h"
#include "automation/typeinfo.h"
#include "com/coapi.h"
#include "com/com_ptr.h"
#include "support/regsvr.h"
#include "support/temp_dir.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object);

namespace zarvo::server::testing {
namespace {

using automation::Bstr;
using com::ComPtr;

// A call by name with positional arguments (given first to last).
struct Call {
  const char16_t* name;
  WORD flags;
  std::vector<const char16_t*> texts;  // each argument as a BSTR, or...
  std::vector<LONG> numbers;           // ...as a long, when `texts` is empty
};

// One object under test and the members the table needs of it.
struct Subject {
  const char* name;
  std::function<ComPtr<IDispatch>()> make;
  Call too_many_arguments;           // DISP_E_BADPARAMCOUNT
  Call wrong_type;                   // DISP_E_TYPEMISMATCH at...
  UINT wrong_type_argument;          // ...this index of rgvarg
  const char16_t* text_property;     // put (by either put flag) and read back; null: none
};

ComPtr<IDispatch> FromFactory(IClassFactory* factory) {
  ComPtr<IDispatch> object;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object.put_void()), S_OK);
  return object;
}

ComPtr<IDispatch> FrameWidget() {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(DllGetClassObject(CLSID_FrameWidget, IID_IClassFactory, factory.put_void()), S_OK);
  return FromFactory(factory.get());
}

ComPtr<IDispatch> Created(REFCLSID clsid) {
  ComPtr<IDispatch> object;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void()), S_OK);
  return object;
}

const Subject kSubjects[] = {
    {"server FrameWidget", &FrameWidget, {u"Notify", DISPATCH_METHOD, {}, {1, 2, 3}},
     {u"Notify", DISPATCH_METHOD, {u"one", u"2"}, {}}, 1, u"Name"},
    {"database Connection", [] { return Created(CLSID_Connection); }, {u"Close", DISPATCH_METHOD, {}, {1}},
     {u"CommandTimeout", DISPATCH_PROPERTYPUT, {u"thirty"}, {}}, 0, u"ConnectionString"},
    {"database Recordset", [] { return Created(CLSID_Recordset); }, {u"MoveNext", DISPATCH_METHOD, {}, {1}},
     {u"Move", DISPATCH_METHOD, {u"two"}, {}}, 0, nullptr},
};

DISPID IdOf(IDispatch& object, const char16_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  EXPECT_EQ(object.GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "no member named so";
  return id;
}

struct Outcome {
  HRESULT hr;
  UINT arg_error;
};

// Invokes `call`; the arguments are laid out last first, a put's value
// named DISPID_PROPERTYPUT.
Outcome Invoke(IDispatch& object, const Call& call, REFIID iid = IID_NULL) {
  std::vector<VARIANT> arguments;
  for (const char16_t* text : call.texts) {
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    arguments.insert(arguments.begin(), v);
  }
  for (LONG number : call.numbers) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = number;
    arguments.insert(arguments.begin(), v);
  }
  DISPID put = DISPID_PROPERTYPUT;
  const bool is_put = (call.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  DISPPARAMS params{arguments.data(), is_put ? &put : nullptr, static_cast<UINT>(arguments.size()), is_put ? 1u : 0u};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  Outcome outcome{0, 0xFFFFu};
  outcome.hr = object.Invoke(IdOf(object, call.name), iid, 0, call.flags, &params, &result, &exception,
                             &outcome.arg_error);
  VariantClear(&result);
  for (VARIANT& v : arguments) VariantClear(&v);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return outcome;
}

std::u16string ReadText(IDispatch& object, const char16_t* name) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(object.Invoke(IdOf(object, name), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
            S_OK);
  std::u16string text = value.vt == VT_BSTR && value.bstrVal != nullptr ? value.bstrVal : u"";
  VariantClear(&value);
  return text;
}

constexpr IID kSomeInterface = com::ParseGuid("{3F9A0C1E-5B7D-4E2A-9C61-0D8E4F2B7A19}");

// The table: what every object answers.
const struct Case {
  const char* name;
  std::function<void(IDispatch&, const Subject&)> check;
} kCases[] = {
    {"GetTypeInfoCount: 1, or E_POINTER for a null count",
     [](IDispatch& o, const Subject&) {
       UINT count = 0;
       EXPECT_EQ(o.GetTypeInfoCount(&count), S_OK);
       EXPECT_EQ(count, 1u);
       EXPECT_EQ(o.GetTypeInfoCount(nullptr), E_POINTER);
     }},
    {"GetTypeInfo: index 0 only; E_POINTER for a null result",
     [](IDispatch& o, const Subject&) {
       ComPtr<ITypeInfo> info;
       EXPECT_EQ(o.GetTypeInfo(0, 0, info.put()), S_OK);
       EXPECT_NE(info.get(), nullptr);
       for (UINT index : {1u, 2u, 0xFFFFFFFFu}) {
         ITypeInfo* other = reinterpret_cast<ITypeInfo*>(1);
         EXPECT_EQ(o.GetTypeInfo(index, 0, &other), DISP_E_BADINDEX) << index;
         EXPECT_EQ(other, nullptr);
       }
       EXPECT_EQ(o.GetTypeInfo(0, 0, nullptr), E_POINTER);
     }},
    {"GetIDsOfNames: DISP_E_UNKNOWNINTERFACE for a riid other than IID_NULL",
     [](IDispatch& o, const Subject& s) {
       LPOLESTR names[] = {const_cast<LPOLESTR>(s.too_many_arguments.name)};
       DISPID id = 0;
       EXPECT_EQ(o.GetIDsOfNames(kSomeInterface, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
       EXPECT_EQ(o.GetIDsOfNames(IID_IDispatch, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
     }},
    {"GetIDsOfNames: E_POINTER for null ids, E_INVALIDARG for no names",
     [](IDispatch& o, const Subject& s) {
       LPOLESTR names[] = {const_cast<LPOLESTR>(s.too_many_arguments.name)};
       DISPID id = 0;
       EXPECT_EQ(o.GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_POINTER);
       EXPECT_EQ(o.GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_INVALIDARG);
       EXPECT_EQ(o.GetIDsOfNames(IID_NULL, names, 0, 0, &id), E_INVALIDARG);
     }},
    {"GetIDsOfNames: DISP_E_UNKNOWNNAME for a name the interface lacks",
     [](IDispatch& o, const Subject&) {
       LPOLESTR names[] = {const_cast<LPOLESTR>(u"NoSuchMember")};
       DISPID id = 0;
       EXPECT_EQ(o.GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
       EXPECT_EQ(id, DISPID_UNKNOWN);
     }},
    {"Invoke: DISP_E_UNKNOWNINTERFACE for a riid other than IID_NULL",
     [](IDispatch& o, const Subject& s) {
       EXPECT_EQ(Invoke(o, s.too_many_arguments, kSomeInterface).hr, DISP_E_UNKNOWNINTERFACE);
     }},
    {"Invoke: DISP_E_MEMBERNOTFOUND for an unknown DISPID",
     [](IDispatch& o, const Subject&) {
       DISPPARAMS none{nullptr, nullptr, 0, 0};
       for (DISPID id : {0x7777, -12345}) {
         EXPECT_EQ(o.Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
                   DISP_E_MEMBERNOTFOUND)
             << id;
       }
     }},
    {"Invoke: E_INVALIDARG for null DISPPARAMS",
     [](IDispatch& o, const Subject& s) {
       const DISPID id = IdOf(o, s.too_many_arguments.name);
       EXPECT_EQ(o.Invoke(id, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
     }},
    {"Invoke: DISP_E_BADPARAMCOUNT for one argument too many",
     [](IDispatch& o, const Subject& s) { EXPECT_EQ(Invoke(o, s.too_many_arguments).hr, DISP_E_BADPARAMCOUNT); }},
    {"Invoke: DISP_E_TYPEMISMATCH with the argument's index for one that does not convert",
     [](IDispatch& o, const Subject& s) {
       const Outcome outcome = Invoke(o, s.wrong_type);
       EXPECT_EQ(outcome.hr, DISP_E_TYPEMISMATCH);
       EXPECT_EQ(outcome.arg_error, s.wrong_type_argument);
     }},
    {"Invoke: a put and a put-by-reference reach the same property",
     [](IDispatch& o, const Subject& s) {
       if (s.text_property == nullptr) return;
       for (WORD flags : {WORD{DISPATCH_PROPERTYPUT}, WORD{DISPATCH_PROPERTYPUTREF}}) {
         const char16_t* value = flags == DISPATCH_PROPERTYPUT ? u"put" : u"putref";
         EXPECT_EQ(Invoke(o, {s.text_property, flags, {value}, {}}).hr, S_OK) << flags;
         EXPECT_EQ(ReadText(o, s.text_property), value);
       }
     }},
};

class DispatchAnswers : public ::zarvo::testing::RegistrySandbox {
 protected:
  void SetUp() override {
    RegistrySandbox::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    const std::string component = (::zarvo::testing::BuildDir() / "lib" / "libzado.so").string();
    std::string output;
    ASSERT_EQ(::zarvo::testing::RunRegsvr("/s " + component, &output), 0) << output;
  }
  void TearDown() override {
    CoUninitialize();
    RegistrySandbox::TearDown();
  }
};

TEST_F(DispatchAnswers, EveryObjectAnswersBadArgumentsAlike) {
  for (const Subject& subject : kSubjects) {
    SCOPED_TRACE(subject.name);
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      ComPtr<IDispatch> object = subject.make();
      ASSERT_TRUE(object);
      c.check(*object.get(), subject);
      EXPECT_EQ(object.detach()->Release(), 0u);
    }
  }
}

}  // namespace
}  // namespace zarvo::server::testing
