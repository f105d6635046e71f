#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "automation/errors.h"
#include "automation/error_info.h"
#include "automation/oleauto.h"
#include "com/com_ptr.h"
#include "com/error.h"
#include "errors/exception.h"
#include "server/failure.h"
#include "server/hresult_error.h"
#include "text/code_page.h"

namespace zarvo::server::testing {
namespace {

using com::ComPtr;

constexpr IID IID_IOrvoConnection = com::ParseGuid("{D551D09B-2F2C-415F-9EAC-9864230CC2E7}");
const ErrorSource kConnection{IID_IOrvoConnection, u"ZarvoConnections.OrvoConnection", u""};

// The calling thread's error information, read the way a client reads it.
struct Published {
  bool present = false;
  GUID iid{};
  std::string source;
  std::string description;
  std::string help_file;
  DWORD help_context = 0;
};

std::string Utf8(BSTR text) {
  std::string result = zarvo::text::WideToUtf8(std::u16string_view(text, SysStringLen(text)));
  SysFreeString(text);
  return result;
}

Published TakePublished() {
  Published published;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return published;
  published.present = true;
  BSTR text = nullptr;
  info->GetGUID(&published.iid);
  info->GetSource(&text);
  published.source = Utf8(std::exchange(text, nullptr));
  info->GetDescription(&text);
  published.description = Utf8(std::exchange(text, nullptr));
  info->GetHelpFile(&text);
  published.help_file = Utf8(std::exchange(text, nullptr));
  info->GetHelpContext(&published.help_context);
  return published;
}

class FailureConventionTest : public ::testing::Test {
 protected:
  void SetUp() override { SetErrorInfo(0, nullptr); }
  void TearDown() override { SetErrorInfo(0, nullptr); }
};

TEST_F(FailureConventionTest, TheSystemsOwnErrorReachesTheClientAsUnexpected) {
  const HRESULT hr = Member(kConnection, [] { throw Exception("El objeto no está activo", 12); });
  EXPECT_EQ(hr, E_UNEXPECTED);
  const Published published = TakePublished();
  ASSERT_TRUE(published.present);
  EXPECT_EQ(published.iid, IID_IOrvoConnection);
  EXPECT_EQ(published.source, "ZarvoConnections.OrvoConnection");
  EXPECT_EQ(published.description, "El objeto no está activo");
  EXPECT_EQ(published.help_file, "");
  EXPECT_EQ(published.help_context, 12u);
}

TEST_F(FailureConventionTest, EachKindOfErrorKeepsOrLosesItsCodeAsDocumented) {
  const struct {
    const char* name;
    std::function<void()> work;
    HRESULT code;
    std::string description;  // "*": the system's text for the code
  } cases[] = {
      {"own error", [] { throw Exception("List index out of bounds (5)"); }, E_UNEXPECTED, "List index out of bounds (5)"},
      {"failed call", [] { throw EHResultError(ZARVO_HR(0x80040E14), "Syntax error in FROM clause"); },
       ZARVO_HR(0x80040E14), "Syntax error in FROM clause"},
      {"failed call with a success code", [] { throw EHResultError(S_FALSE, "odd"); }, E_UNEXPECTED, "odd"},
      {"runtime error", [] { throw com::HResultError(E_INVALIDARG, "bad argument"); }, E_INVALIDARG, "bad argument"},
      {"runtime error without text", [] { throw com::HResultError(E_ACCESSDENIED); }, E_ACCESSDENIED, "*"},
      {"out of memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, "*"},
      {"standard exception", [] { throw std::runtime_error("boom"); }, E_UNEXPECTED, "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Member(kConnection, c.work), c.code);
    const Published published = TakePublished();
    ASSERT_TRUE(published.present);
    EXPECT_EQ(published.source, "ZarvoConnections.OrvoConnection");
    EXPECT_EQ(published.iid, IID_IOrvoConnection);
    EXPECT_EQ(published.description, c.description == "*" ? SystemTextFor(c.code) : c.description);
  }
}

TEST_F(FailureConventionTest, SomethingThatIsNotAnErrorObjectPublishesNoDescription) {
  EXPECT_EQ(Member(kConnection, [] { throw 42; }), E_UNEXPECTED);
  const Published published = TakePublished();
  ASSERT_TRUE(published.present);
  EXPECT_EQ(published.source, "ZarvoConnections.OrvoConnection");
  EXPECT_EQ(published.description, "");
}

TEST_F(FailureConventionTest, AHelpFileIsPublishedOnlyWhenTheServerHasOne) {
  const ErrorSource with_help{IID_IOrvoConnection, u"ZarvoConnections.OrvoConnection", u"/usr/share/help/orvo.hlp"};
  EXPECT_EQ(Member(with_help, [] { throw Exception("x"); }), E_UNEXPECTED);
  EXPECT_EQ(TakePublished().help_file, "/usr/share/help/orvo.hlp");
}

TEST_F(FailureConventionTest, SuccessReturnsSOkAndPublishesNothing) {
  bool ran = false;
  EXPECT_EQ(Member(kConnection, [&] { ran = true; }), S_OK);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(TakePublished().present);
}

// A probe interface: only the pointer type matters.
struct IProbe : IUnknown {};

TEST_F(FailureConventionTest, ResultsAreEmptiedBeforeTheWorkWithoutFreeingWhatWasThere) {
  // Out-parameters arrive uninitialised: freeing these would crash.
  BSTR text = reinterpret_cast<BSTR>(0x1);
  VARIANT value;
  value.vt = VT_BSTR;
  value.bstrVal = reinterpret_cast<BSTR>(0x1);
  IProbe* object = reinterpret_cast<IProbe*>(0x1);
  LONG count = 99;  // integer results are the work's business
  bool saw_empty = false;
  const HRESULT hr = Member(
      kConnection,
      [&] {
        saw_empty = text == nullptr && value.vt == VT_EMPTY && object == nullptr;
        throw Exception("fails before writing");
      },
      &text, &value, &object);
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_TRUE(saw_empty);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(count, 99);
}

TEST_F(FailureConventionTest, ANullResultPointerFailsWithEPointer) {
  bool ran = false;
  BSTR* missing = nullptr;
  EXPECT_EQ(Member(kConnection, [&] { ran = true; }, missing), E_POINTER);
  EXPECT_FALSE(ran);
  const Published published = TakePublished();
  EXPECT_EQ(published.description, SystemTextFor(E_POINTER));

  LONG* count = nullptr;
  EXPECT_EQ(Member(kConnection, [&] { *RequireResult(count) = 1; }), E_POINTER);
}

TEST_F(FailureConventionTest, AFailedCallOnAnotherObjectKeepsItsCodeAndTrimmedDescription) {
  const ErrorSource database{IID_IOrvoConnection, u"ADODB.Connection", u""};
  // The callee fails the way a component does, publishing its own error.
  auto callee = [&] {
    return Member(database, [] { throw EHResultError(ZARVO_HR(0x80004005), "Cannot open database \"x\". \r\n"); });
  };
  const HRESULT hr = Member(kConnection, [&] { CheckInterfaceCall(callee()); });
  EXPECT_EQ(hr, ZARVO_HR(0x80004005));
  const Published published = TakePublished();
  EXPECT_EQ(published.description, "Cannot open database \"x\"");
  EXPECT_EQ(published.source, "ZarvoConnections.OrvoConnection");
}

TEST_F(FailureConventionTest, TheRuntimesCheckedCallIsReportedLikeAFailedInterfaceCall) {
  ComPtr<ICreateErrorInfo> created;
  ASSERT_EQ(CreateErrorInfo(created.put()), S_OK);
  created->SetDescription(const_cast<LPOLESTR>(u"Provider cannot be found. "));
  SetErrorInfo(0, created.as<IErrorInfo>().get());
  const HRESULT hr = Member(kConnection, [] { automation::Check(ZARVO_HR(0x800A0E7A)); });
  EXPECT_EQ(hr, ZARVO_HR(0x800A0E7A));
  EXPECT_EQ(TakePublished().description, "Provider cannot be found");
}

TEST(FailureReport, DescribesWithoutPublishing) {
  SetErrorInfo(0, nullptr);
  const FailureReport report = DescribeFailure(std::make_exception_ptr(EHResultError(E_ABORT, "stopped")));
  EXPECT_EQ(report.code, E_ABORT);
  EXPECT_TRUE(report.has_description);
  EXPECT_EQ(report.description, "stopped");
  EXPECT_EQ(FailureCode(std::make_exception_ptr(Exception("x"))), E_UNEXPECTED);
  EXPECT_EQ(FailureCode(nullptr), E_UNEXPECTED);
  ComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, none.put()), S_FALSE);
}

}  // namespace
}  // namespace zarvo::server::testing
