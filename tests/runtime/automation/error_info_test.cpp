#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

#include "automation/bstr.h"
#include "automation/dispatch.h"
#include "automation/error_info.h"
#include "automation/errors.h"
#include "com/com_ptr.h"
#include "com/implements.h"

namespace {

using zarvo::automation::Bstr;
using zarvo::automation::Check;
using zarvo::com::ComPtr;
using zarvo::com::HResultError;

constexpr IID IID_IExample = zarvo::com::ParseGuid("{0B9E1C55-8E59-4B7A-9C43-6C2D8E2B7A01}");

// Publishes an error the way a failing member does.
void Publish(const char16_t* description, const char16_t* source, DWORD help_context = 0) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  create->SetGUID(IID_IExample);
  create->SetDescription(const_cast<LPOLESTR>(description));
  create->SetSource(const_cast<LPOLESTR>(source));
  create->SetHelpFile(const_cast<LPOLESTR>(u"help.chm"));
  create->SetHelpContext(help_context);
  auto info = create.as<IErrorInfo>();
  ASSERT_EQ(SetErrorInfo(0, info.get()), S_OK);
}

TEST(ErrorInfo, TheObjectReadsBackWhatWasSet) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
  ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(u"Broken")), S_OK);
  ASSERT_EQ(create->SetHelpContext(42), S_OK);
  auto info = create.as<IErrorInfo>();
  Bstr description, source;
  ASSERT_EQ(info->GetDescription(description.put()), S_OK);
  ASSERT_EQ(info->GetSource(source.put()), S_OK);
  EXPECT_EQ(description, u"Broken");
  EXPECT_EQ(source.get(), nullptr);  // never set
  DWORD context = 0;
  ASSERT_EQ(info->GetHelpContext(&context), S_OK);
  EXPECT_EQ(context, 42u);
  GUID guid = IID_IExample;
  ASSERT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, GUID_NULL);
  EXPECT_EQ(info->GetDescription(nullptr), E_INVALIDARG);
  create.reset();
  EXPECT_EQ(info.detach()->Release(), 0u);
}

TEST(ErrorInfo, GetErrorInfoHandsOverAndClears) {
  IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
  EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
  EXPECT_EQ(none, nullptr);

  Publish(u"first", u"Test.Source");
  ComPtr<IErrorInfo> taken;
  ASSERT_EQ(GetErrorInfo(0, taken.put()), S_OK);
  ASSERT_TRUE(taken);
  ComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, again.put()), S_FALSE);
  EXPECT_EQ(taken.detach()->Release(), 0u);  // the thread kept no reference
}

TEST(ErrorInfo, SetReplacesAndNullClears) {
  Publish(u"first", u"A");
  Publish(u"second", u"B");
  ComPtr<IErrorInfo> taken;
  ASSERT_EQ(GetErrorInfo(0, taken.put()), S_OK);
  Bstr description;
  taken->GetDescription(description.put());
  EXPECT_EQ(description, u"second");

  Publish(u"third", u"C");
  ASSERT_EQ(SetErrorInfo(0, nullptr), S_OK);
  ComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, EachThreadHasItsOwn) {
  Publish(u"main thread", u"A");
  std::thread other([] {
    ComPtr<IErrorInfo> none;
    EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);
    Publish(u"other thread", u"B");  // released when the thread ends
  });
  other.join();
  ComPtr<IErrorInfo> mine;
  ASSERT_EQ(GetErrorInfo(0, mine.put()), S_OK);
  Bstr description;
  mine->GetDescription(description.put());
  EXPECT_EQ(description, u"main thread");
}

TEST(CheckedCall, SuccessPassesThrough) {
  EXPECT_EQ(Check(S_OK), S_OK);
  EXPECT_EQ(Check(S_FALSE), S_FALSE);
}

TEST(CheckedCall, FailureCarriesTheCalleesErrorInformation) {
  Publish(u"The record is locked", u"Zarvo.Test", 77);
  try {
    Check(DISP_E_EXCEPTION);
    FAIL() << "no exception";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.code(), DISP_E_EXCEPTION);
    EXPECT_EQ(e.message(), "The record is locked");
    EXPECT_EQ(e.source(), "Zarvo.Test");
    EXPECT_EQ(e.help_file(), "help.chm");
    EXPECT_EQ(e.help_context(), 77u);
    EXPECT_EQ(e.interface_id(), IID_IExample);
  }
  ComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE) << "the checked call consumes the error information";
}

TEST(CheckedCall, WithoutErrorInformationTheMessageIsTheSystemText) {
  try {
    Check(E_NOINTERFACE);
    FAIL() << "no exception";
  } catch (const HResultError& e) {
    EXPECT_TRUE(e.source().empty()) << "no error information was there to take";
    EXPECT_EQ(e.message(), "No such interface supported");
  }
  try {
    Check(static_cast<HRESULT>(0x8ABC0001u));
    FAIL() << "no exception";
  } catch (const zarvo::com::HResultError& e) {
    EXPECT_EQ(std::string(e.what()), "OLE error 8ABC0001");
  }
}

class Callee : public zarvo::com::Implements<Callee, ISupportErrorInfo> {
 public:
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override {
    return iid == IID_IExample ? S_OK : S_FALSE;
  }
};

TEST(CheckedCall, TrustsErrorInformationOnlyFromACalleeThatSupportsIt) {
  auto callee = zarvo::com::Make<Callee>();
  Publish(u"published", u"S");
  try {
    Check(E_FAIL, callee.get(), IID_IExample);
    FAIL() << "no exception";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.message(), "published");
  }
  Publish(u"stale", u"S");
  try {
    Check(E_FAIL, callee.get(), IID_IDispatch);
    FAIL() << "no exception";
  } catch (const HResultError& e) {
    EXPECT_TRUE(e.source().empty()) << "the stale information was not used";
    EXPECT_EQ(e.message(), "Unspecified error");
  }
  ComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE) << "stale information is cleared";
  EXPECT_EQ(callee.detach()->Release(), 0u);
}

}  // namespace

namespace {

using zarvo::automation::DescribeFailure;
using zarvo::automation::ErrorSource;
using zarvo::automation::Member;

// The one conversion under both policies components choose: what a
// std::exception that is no HResultError becomes is the only difference.
TEST(PublishFailure, EveryKindOfErrorReadsTheSameUnderEitherPolicy) {
  const struct {
    const char* name;
    std::exception_ptr error;
    HRESULT code_strict;  // other_exception = E_UNEXPECTED
    HRESULT code_lenient; // other_exception = E_FAIL
    const char* description;  // null: none published
  } cases[] = {
      {"a runtime error", std::make_exception_ptr(HResultError(E_INVALIDARG, "bad argument")), E_INVALIDARG,
       E_INVALIDARG, "bad argument"},
      {"a runtime error without text", std::make_exception_ptr(HResultError(E_NOTIMPL)), E_NOTIMPL, E_NOTIMPL,
       "Not implemented"},
      {"a success code is no failure", std::make_exception_ptr(HResultError(S_FALSE, "odd")), E_UNEXPECTED,
       E_UNEXPECTED, "odd"},
      {"out of memory", std::make_exception_ptr(std::bad_alloc()), E_OUTOFMEMORY, E_OUTOFMEMORY, nullptr},
      {"a standard exception", std::make_exception_ptr(std::runtime_error("boom")), E_UNEXPECTED, E_FAIL, "boom"},
      {"not an error object", std::make_exception_ptr(42), E_UNEXPECTED, E_UNEXPECTED, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const HRESULT other : {E_UNEXPECTED, E_FAIL}) {
      const ErrorSource source{IID_IExample, u"Zarvo.Example", u"", other};
      const HRESULT hr = Member(source, [&] { std::rethrow_exception(c.error); });
      EXPECT_EQ(hr, other == E_FAIL ? c.code_lenient : c.code_strict);
      ComPtr<IErrorInfo> info;
      ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK) << "every failure publishes";
      Bstr text;
      info->GetSource(text.put());
      EXPECT_EQ(text, u"Zarvo.Example");
      GUID iid{};
      info->GetGUID(&iid);
      EXPECT_EQ(iid, IID_IExample);
      if (c.description != nullptr) {
        EXPECT_EQ(DescribeFailure(c.error, other).description, c.description);
      }
    }
  }
  EXPECT_FALSE(DescribeFailure(std::make_exception_ptr(42)).has_description);
  EXPECT_EQ(DescribeFailure(std::make_exception_ptr(std::bad_alloc())).description, zarvo::com::ErrorText(E_OUTOFMEMORY));
}

}  // namespace
