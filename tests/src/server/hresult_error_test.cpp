#include <gtest/gtest.h>

#include "automation/error_info.h"
#include "com/com_ptr.h"
#include "server/hresult_error.h"

namespace zarvo::server::testing {
namespace {

using com::ComPtr;

// Publishes error information the way a failing callee does.
void PublishError(const char16_t* description, const char16_t* source = u"ADODB.Connection",
                  const char16_t* help_file = u"", DWORD help_context = 0) {
  ComPtr<ICreateErrorInfo> created;
  ASSERT_EQ(CreateErrorInfo(created.put()), S_OK);
  created->SetDescription(const_cast<LPOLESTR>(description));
  created->SetSource(const_cast<LPOLESTR>(source));
  created->SetHelpFile(const_cast<LPOLESTR>(help_file));
  created->SetHelpContext(help_context);
  ASSERT_EQ(SetErrorInfo(0, created.as<IErrorInfo>().get()), S_OK);
}

bool ErrorInfoLeft() {
  ComPtr<IErrorInfo> info;
  return GetErrorInfo(0, info.put()) == S_OK;
}

class EHResultErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { SetErrorInfo(0, nullptr); }
  void TearDown() override { SetErrorInfo(0, nullptr); }
};

TEST_F(EHResultErrorTest, TheSystemsTextNamesACodeOrFallsBackToOleError) {
  EXPECT_EQ(SystemTextFor(ZARVO_HR(0x8004ABCD)), "OLE error 8004ABCD");
  EXPECT_EQ(SystemTextFor(ZARVO_HR(0xA0000F0E)), "OLE error A0000F0E");
  const std::string known = SystemTextFor(E_NOINTERFACE);
  EXPECT_NE(known.rfind("OLE error", 0), 0u) << known;
  EXPECT_FALSE(known.empty());
  EXPECT_NE(known.back(), '.');
}

TEST_F(EHResultErrorTest, AnEmptyMessageBecomesTheSystemsText) {
  EXPECT_EQ(EHResultError(ZARVO_HR(0x8004ABCD)).message(), "OLE error 8004ABCD");
  EXPECT_EQ(EHResultError(ZARVO_HR(0x8004ABCD), "given").message(), "given");
  const EHResultError e(E_FAIL, "m", "src", "help", 4);
  EXPECT_EQ(e.code(), E_FAIL);
  EXPECT_EQ(e.source(), "src");
  EXPECT_EQ(e.help_file(), "help");
  EXPECT_EQ(e.help_context(), 4);
}

TEST_F(EHResultErrorTest, TrailingSpacesControlCharactersAndPeriodsAreTrimmed) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Cannot open", "Cannot open"}, {"Cannot open.", "Cannot open"}, {"Cannot open. \r\n", "Cannot open"},
      {"a...", "a"},                  {"a. . .", "a"},                 {"v1.2 failed\t", "v1.2 failed"},
      {" lead stays", " lead stays"}, {"año.", "año"},                 {"...", ""},
      {"", ""},                       {"end)", "end)"},                {"\x01\x02", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimDescription(c.in), c.out) << '"' << c.in << '"';
}

TEST_F(EHResultErrorTest, AnInterfaceCallTakesTheCalleesErrorInformation) {
  PublishError(u"[Microsoft][ODBC] Login failed. \r\n", u"Microsoft OLE DB Provider", u"/help/ado.chm", 1240640);
  const EHResultError e = EHResultError::FromInterfaceCall(ZARVO_HR(0x80040E4D));
  EXPECT_EQ(e.code(), ZARVO_HR(0x80040E4D));
  EXPECT_EQ(e.message(), "[Microsoft][ODBC] Login failed");
  EXPECT_EQ(e.source(), "Microsoft OLE DB Provider");
  EXPECT_EQ(e.help_file(), "/help/ado.chm");
  EXPECT_EQ(e.help_context(), 1240640);
  EXPECT_FALSE(ErrorInfoLeft()) << "the error information was not taken";
}

TEST_F(EHResultErrorTest, AnInterfaceCallWithoutUsableDescriptionFallsBackToTheSystemsText) {
  for (const char16_t* description : {u"", u" . \n"}) {
    PublishError(description);
    EXPECT_EQ(EHResultError::FromInterfaceCall(ZARVO_HR(0x8004ABCD)).message(), "OLE error 8004ABCD");
  }
  EXPECT_EQ(EHResultError::FromInterfaceCall(ZARVO_HR(0x8004ABCD)).message(), "OLE error 8004ABCD");
}

TEST_F(EHResultErrorTest, CheckedCallsPassSuccessCodesAndRaiseFailures) {
  EXPECT_EQ(CheckPlatformCall(S_OK), S_OK);
  EXPECT_EQ(CheckPlatformCall(S_FALSE), S_FALSE);
  EXPECT_EQ(CheckInterfaceCall(S_FALSE), S_FALSE);
  try {
    CheckPlatformCall(CONNECT_E_NOCONNECTION);
    ADD_FAILURE() << "no error raised";
  } catch (const EHResultError& e) {
    EXPECT_EQ(e.code(), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(e.message(), SystemTextFor(CONNECT_E_NOCONNECTION));
  }
}

TEST_F(EHResultErrorTest, APlatformCallLeavesTheThreadsErrorInformationAlone) {
  PublishError(u"someone else's");
  EXPECT_THROW(CheckPlatformCall(E_FAIL), EHResultError);
  EXPECT_TRUE(ErrorInfoLeft());
}

TEST_F(EHResultErrorTest, AnInterfaceCallRaisesWithTheCalleesDescription) {
  PublishError(u"Table 'x' not found.");
  try {
    CheckInterfaceCall(ZARVO_HR(0x80040E37));
    ADD_FAILURE() << "no error raised";
  } catch (const EHResultError& e) {
    EXPECT_EQ(e.code(), ZARVO_HR(0x80040E37));
    EXPECT_EQ(e.message(), "Table 'x' not found");
  }
}

}  // namespace
}  // namespace zarvo::server::testing
