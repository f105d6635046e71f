// The component as a client meets it: a registry sandbox, the library
// registered there with the real regsvr tool, and objects created through
// CoCreateInstance. Parameterised by engine like the engine layer's suite.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ado/msado15.h"
#include "automation/bstr.h"
#include "automation/connection_points.h"
#include "automation/error_info.h"
#include "com/coapi.h"
#include "com/com_ptr.h"
#include "engine_fixture.h"
#include "support/regsvr.h"
#include "support/temp_dir.h"

namespace zarvo::ado::testing {

using engine::testing::Engine;
using zarvo::automation::Bstr;
using zarvo::com::ComPtr;

// The platform's codes the component answers with.
inline constexpr HRESULT kObjectClosed = static_cast<HRESULT>(0x800A0E78u);
inline constexpr HRESULT kObjectOpen = static_cast<HRESULT>(0x800A0E79u);
inline constexpr HRESULT kNoCurrentRecord = static_cast<HRESULT>(0x800A0BCDu);
inline constexpr HRESULT kItemNotFound = static_cast<HRESULT>(0x800A0CC1u);
inline constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800A0E80u);
inline constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x800A0BB9u);
inline constexpr HRESULT kInvalidConnection = static_cast<HRESULT>(0x800A0E7Du);
inline constexpr HRESULT kFeatureNotAvailable = static_cast<HRESULT>(0x800A0CB3u);

using zarvo::testing::RunRegsvr;

// The description of the calling thread's error information ("" if none).
std::string LastErrorText();

// Releases the caller's last reference and answers the count Release gave.
template <class T>
ULONG FinalRelease(ComPtr<T>& object) {
  T* raw = object.detach();
  return raw == nullptr ? 0 : raw->Release();
}

std::u16string W(const std::string& text);
std::string U(BSTR text);

// A registry sandbox with the component registered and the thread initialised.
class RegisteredComponent : public zarvo::testing::RegistrySandbox {
 protected:
  void SetUp() override;
  void TearDown() override;
};

class ComponentTest : public zarvo::testing::RegistrySandbox, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override;
  void TearDown() override;

  Engine engine() const { return GetParam(); }
  bool is_sqlite_engine() const { return engine() == Engine::Sqlite || engine() == Engine::OdbcSqlite; }

  // The connection string for this test's database; `password` replaces the
  // right one for servers.
  std::string ConnectionText(const std::string& password = {}) const;

  ComPtr<_Connection> NewConnection();
  // A new connection, opened.
  ComPtr<_Connection> Connect();
  // Runs `sql`, expecting success; answers the recordset and records affected.
  ComPtr<_Recordset> Run(_Connection* connection, const std::string& sql, LONG* affected = nullptr,
                         LONG options = adCmdText);
  // A table name unique to this process, dropped at tear-down.
  std::string Table(const std::string& base);
  // Every row of `sql`, each row its values as text joined by "|".
  std::vector<std::string> Rows(_Connection* connection, const std::string& sql);

 private:
  std::unique_ptr<zarvo::testing::TempDir> dir_;
  std::vector<std::string> tables_;
  bool initialized_ = false;
};

// The rows left in `rs`, read to its end: each row its values as Describe
// gives them, joined by "|".
std::vector<std::string> ReadRows(_Recordset* rs);

// "null", "i4:42", "i8:42", "r8:1.5", "bool:-1", "str:text", "date:..", ...
std::string Describe(const VARIANT& value);

}  // namespace zarvo::ado::testing
