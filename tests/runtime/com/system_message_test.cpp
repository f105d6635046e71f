#include <gtest/gtest.h>

#include "base/hresult.h"
#include "com/system_message.h"

namespace {

using zarvo::com::SystemMessage;

TEST(SystemMessage, GivesThePlatformsEnglishTexts) {
  const struct {
    HRESULT code;
    const char* text;
  } cases[] = {
      {E_UNEXPECTED, "Catastrophic failure"},
      {E_NOTIMPL, "Not implemented"},
      {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
      {E_INVALIDARG, "The parameter is incorrect."},
      {E_NOINTERFACE, "No such interface supported"},
      {E_POINTER, "Invalid pointer"},
      {E_FAIL, "Unspecified error"},
      {E_ACCESSDENIED, "Access is denied."},
      {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
      {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {CO_E_DLLNOTFOUND, "DLL for class not found"},
      {CO_E_ERRORINDLL, "Error in the DLL"},
      {CO_E_CLASSSTRING, "Invalid class string"},
      {DISP_E_TYPEMISMATCH, "Type mismatch."},
      {DISP_E_OVERFLOW, "Out of present range."},
      {DISP_E_BADINDEX, "Invalid index."},
      {DISP_E_EXCEPTION, "Exception occurred."},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified."},
      {HRESULT_FROM_WIN32(ERROR_KEY_DELETED),
       "Illegal operation attempted on a registry key that has been marked for deletion."},
  };
  for (const auto& c : cases) {
    auto text = SystemMessage(c.code);
    ASSERT_TRUE(text.has_value()) << std::hex << c.code;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(SystemMessage, HasNoTextForSuccessOrUnknownCodes) {
  EXPECT_EQ(SystemMessage(S_OK), std::nullopt);
  EXPECT_EQ(SystemMessage(S_FALSE), std::nullopt);
  EXPECT_EQ(SystemMessage(static_cast<HRESULT>(0x8ABC0001u)), std::nullopt);
  EXPECT_EQ(SystemMessage(CONNECT_E_NOCONNECTION).has_value(), true);
}

}  // namespace
