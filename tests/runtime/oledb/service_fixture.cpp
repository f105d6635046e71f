/*
 * Shared plumbing for the data-link tests. It provides the path of the library under the build
 * directory, UTF-8/UTF-16 conversion, and the calling thread's error description. The
 * RegisteredService fixture first brings up the registry sandbox, then apartment-threaded COM,
 * then registers the library silently with regsvr. NewDataInitialize and NewPromptInitialize make
 * DataLinks objects through CoCreateInstance, and DataSourceFor and InitializationStringOf build
 * on the first. A failed call is reported as a gtest expectation, and an empty result is returned
 * instead of aborting the test. TearDown undoes COM only if SetUp reached it, then tears down the
 * sandbox.
 */
#include "service_fixture.h"

#include "automation/error_info.h"
#include "automation/oleauto.h"
#include "text/code_page.h"

namespace zarvo::oledb::testing {

std::string ServiceLibraryPath() { return (zarvo::testing::BuildDir() / "lib" / "libzoledb.so").string(); }

std::string LastErrorText() {
  ComPtr<IErrorInfo> info;
  // Answers empty when GetErrorInfo reports anything but S_OK or hands back no object.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
  BSTR description = nullptr;
  info->GetDescription(&description);
  // A null description becomes an empty string; SysFreeString is still called, and a null BSTR is
  // accepted there.
  std::string text = description == nullptr ? std::string() : U(description);
  SysFreeString(description);
  return text;
}

std::u16string W(const std::string& text) { return zarvo::text::Utf8ToWide(text); }
std::string U(const char16_t* text) {
  return text == nullptr ? std::string() : zarvo::text::WideToUtf8(std::u16string_view(text));
}

void RegisteredService::SetUp() {
  RegistrySandbox::SetUp();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // Set only after the assertion passes, so a failed CoInitializeEx leaves TearDown without an
  // unmatched CoUninitialize.
  initialized_ = true;
  std::string output;
  // The tool's output is attached to the failure message, so a registration error shows why.
  ASSERT_EQ(RunRegsvr("/s " + ServiceLibraryPath(), &output), 0) << output;
}

void RegisteredService::TearDown() {
  if (initialized_) CoUninitialize();
  RegistrySandbox::TearDown();
}

ComPtr<IDataInitialize> RegisteredService::NewDataInitialize() {
  ComPtr<IDataInitialize> service;
  EXPECT_EQ(CoCreateInstance(CLSID_DataLinks, nullptr, CLSCTX_INPROC_SERVER, IID_IDataInitialize, service.put_void()),
            S_OK);
  return service;
}

ComPtr<IDBPromptInitialize> RegisteredService::NewPromptInitialize() {
  ComPtr<IDBPromptInitialize> service;
  EXPECT_EQ(
      CoCreateInstance(CLSID_DataLinks, nullptr, CLSCTX_INPROC_SERVER, IID_IDBPromptInitialize, service.put_void()),
      S_OK);
  return service;
}

ComPtr<IUnknown> RegisteredService::DataSourceFor(const std::string& text) {
  ComPtr<IUnknown> data_source;
  ComPtr<IDataInitialize> service = NewDataInitialize();
  // Creation already failed an expectation; the null pointer is returned and the caller's own
  // checks fail on it.
  if (!service) return data_source;
  const std::u16string wide = W(text);
  EXPECT_EQ(service->GetDataSource(nullptr, CLSCTX_INPROC_SERVER, wide.c_str(), IID_IUnknown, data_source.put()), S_OK)
      << text << ": " << LastErrorText();
  return data_source;
}

std::string RegisteredService::InitializationStringOf(IUnknown* data_source, bool include_password) {
  ComPtr<IDataInitialize> service = NewDataInitialize();
  if (!service) return {};
  LPOLESTR text = nullptr;
  // The bool is passed as 1 or 0; the returned text is task-memory, freed below after it is
  // converted.
  EXPECT_EQ(service->GetInitializationString(data_source, include_password ? 1 : 0, &text), S_OK) << LastErrorText();
  std::string answer = U(text);
  CoTaskMemFree(text);
  return answer;
}

}  // namespace zarvo::oledb::testing
