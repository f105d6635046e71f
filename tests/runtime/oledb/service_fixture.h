// The data-link service as the system meets it: a registry sandbox, the
// library registered there with the real regsvr tool, and DataLinks objects
// made through CoCreateInstance.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/coapi.h"
#include "com/com_ptr.h"
#include "oledb/data_links.h"
#include "support/regsvr.h"
#include "support/temp_dir.h"

namespace zarvo::oledb::testing {

using zarvo::com::ComPtr;

using zarvo::testing::RunRegsvr;
std::string ServiceLibraryPath();

// The description of the calling thread's error information ("" if none).
std::string LastErrorText();

std::u16string W(const std::string& text);
std::string U(const char16_t* text);

// Releases the caller's last reference and answers the count Release gave.
template <class T>
ULONG FinalRelease(ComPtr<T>& object) {
  T* raw = object.detach();
  return raw == nullptr ? 0 : raw->Release();
}

class RegisteredService : public zarvo::testing::RegistrySandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  ComPtr<IDataInitialize> NewDataInitialize();
  ComPtr<IDBPromptInitialize> NewPromptInitialize();

  // GetDataSource for `text`, expecting success.
  ComPtr<IUnknown> DataSourceFor(const std::string& text);
  // GetInitializationString of `data_source`, expecting success.
  std::string InitializationStringOf(IUnknown* data_source, bool include_password = true);

 private:
  bool initialized_ = false;
};

}  // namespace zarvo::oledb::testing
