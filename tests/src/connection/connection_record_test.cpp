// The connection's registry record: Save and Load, as reg and zarvo see it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "automation/error_info.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "com/coapi.h"
#include "connection_fixture.h"
#include "registry/unique_key.h"

namespace zarvo::connection::testing {
namespace {

constexpr char kRegistryInfo[] =
    "Necesita especificar la raiz y llave del registro en donde se va a grabar y/o cargar la información de la "
    "conexión";
constexpr char kWritingRecord[] =
    "ERROR!, ocurrió un problema al tratar de grabar el registro, verifique sus privilegios para escribir en el "
    "registro";
constexpr char kInvalidValueType[] = "ERROR!!, tipo de datos incorrecto, el registro se cargó incorrectamente";

class ConnectionRecordTest : public RegisteredServer {
 protected:
  std::string Guid(IOrvoConnection* connection) {
    Bstr id;
    EXPECT_EQ(connection->get_GUID(id.put()), S_OK);
    return Utf8(id.get());
  }
  static std::string Text(IOrvoConnection* connection, HRESULT (STDMETHODCALLTYPE IOrvoConnection::*get)(BSTR*)) {
    Bstr value;
    EXPECT_EQ((connection->*get)(value.put()), S_OK);
    return Utf8(value.get());
  }
  static void Set(IOrvoConnection* connection, HRESULT (STDMETHODCALLTYPE IOrvoConnection::*put)(BSTR),
                  const std::string& value) {
    EXPECT_EQ((connection->*put)(Bstr(Wide(value)).get()), S_OK);
  }
  // A connection placed like `model`, with the same identifier, not loaded.
  ComPtr<IOrvoConnection> Twin(IOrvoConnection* model) {
    ComPtr<IOrvoConnection> twin = PlacedConnection();
    Set(twin.get(), &IOrvoConnection::put_GUID, Guid(model));
    return twin;
  }
  // Expects the last call to have failed with one of the system's own
  // errors: E_UNEXPECTED, `message`, the connection class as source.
  void ExpectSystemError(HRESULT result, const std::string& message) {
    EXPECT_EQ(result, E_UNEXPECTED);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    Bstr description, source;
    GUID iid{};
    info->GetDescription(description.put());
    info->GetSource(source.put());
    info->GetGUID(&iid);
    EXPECT_EQ(Utf8(description.get()), message);
    EXPECT_EQ(source.view(), u"ZarvoConnections.OrvoConnection");
    EXPECT_EQ(iid, IID_IOrvoConnection);
  }
  std::string RecordPath(IOrvoConnection* connection) {
    return "HKCU\\Software\\Orvo\\Conexiones\\" + Guid(connection);
  }
};

TEST_F(ConnectionRecordTest, SaveWritesARecordThatRegShowsAndZarvoDecrypts) {
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  Set(connection.get(), &IOrvoConnection::put_Author, "Ana");
  Set(connection.get(), &IOrvoConnection::put_Description, "Ventas");
  Set(connection.get(), &IOrvoConnection::put_ConnectionString, "Provider=SQLite;Data Source=/srv/ventas.db");
  VARIANT_BOOL saved = VARIANT_FALSE;
  ASSERT_EQ(connection->Save(&saved), S_OK) << LastErrorText();
  EXPECT_EQ(saved, VARIANT_TRUE);

  std::string listing;
  ASSERT_EQ(RunTool("reg query '" + RecordPath(connection.get()) + "'", &listing), 0);
  EXPECT_NE(listing.find("Creada por    REG_SZ    Ana"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Descripción    REG_SZ    Ventas"), std::string::npos) << listing;
  std::string protected_text;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("ConnectionString    REG_SZ    ");
    if (at != std::string::npos) protected_text = line.substr(at + 30);
  }
  ASSERT_FALSE(protected_text.empty()) << listing;
  EXPECT_EQ(protected_text.find("Provider"), std::string::npos);
  std::string plain;
  ASSERT_EQ(RunTool("zarvo decrypt", &plain, protected_text), 0);
  EXPECT_EQ(plain, "Provider=SQLite;Data Source=/srv/ventas.db\n");
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(ConnectionRecordTest, ARecordWrittenByTheToolsLoads) {
  std::string protected_text;
  ASSERT_EQ(RunTool("zarvo encrypt", &protected_text, "Provider=SQLite;Data Source=x"),
            0);
  while (!protected_text.empty() && protected_text.back() == '\n') protected_text.pop_back();
  const std::string key = "HKCU\\Software\\Orvo\\Conexiones\\{0D3B2C1A-0000-4000-8000-000000000001}";
  ASSERT_EQ(RunTool("reg add '" + key + "' /v 'Creada por' /d 'Bernardo' /f", nullptr), 0);
  ASSERT_EQ(RunTool("reg add '" + key + "' /v 'Descripción' /d 'Conexión importada' /f", nullptr), 0);
  ASSERT_EQ(RunTool("reg add '" + key + "' /v ConnectionString /d '" + protected_text + "' /f", nullptr), 0);

  ComPtr<IOrvoConnection> connection = PlacedConnection();
  Set(connection.get(), &IOrvoConnection::put_GUID, "{0D3B2C1A-0000-4000-8000-000000000001}");
  ComPtr<Subscriber> subscriber = com::Make<Subscriber>("sub", log_);
  Subscribe(connection.get(), subscriber.get());
  ASSERT_EQ(connection->Load(), S_OK) << LastErrorText();
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Author), "Bernardo");
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Description), "Conexión importada");
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_ConnectionString), "Provider=SQLite;Data Source=x");
  EXPECT_EQ(log_, EventLog{"sub:209(0)"});
  EXPECT_EQ(FinalRelease(connection), 0u);
  EXPECT_EQ(FinalRelease(subscriber), 0u);
}

TEST_F(ConnectionRecordTest, SaveAndLoadRoundTripThroughTheAnsiCodePage) {
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  ComPtr<ManagerStandIn> manager = com::Make<ManagerStandIn>(log_);
  ComPtr<Subscriber> subscriber = com::Make<Subscriber>("sub", log_);
  ASSERT_EQ(connection->SetIOrvoConnections(manager.get()), S_OK);
  Subscribe(connection.get(), subscriber.get());
  Set(connection.get(), &IOrvoConnection::put_Author, "José Ñandú €");
  Set(connection.get(), &IOrvoConnection::put_Description, "Łódź\r\nsegunda línea");
  Set(connection.get(), &IOrvoConnection::put_ConnectionString, "Provider=SQLite;Data Source=/ñ.db");
  VARIANT_BOOL saved = VARIANT_FALSE;
  ASSERT_EQ(connection->Save(&saved), S_OK) << LastErrorText();
  // Save tells the subscribers, never the manager.
  EXPECT_EQ(log_, EventLog{"sub:209(2)"});

  ComPtr<IOrvoConnection> twin = Twin(connection.get());
  ASSERT_EQ(twin->Load(), S_OK) << LastErrorText();
  EXPECT_EQ(Text(twin.get(), &IOrvoConnection::get_Author), "José Ñandú €");
  EXPECT_EQ(Text(twin.get(), &IOrvoConnection::get_Description), "?ód?\r\nsegunda línea");
  EXPECT_EQ(Text(twin.get(), &IOrvoConnection::get_ConnectionString), "Provider=SQLite;Data Source=/ñ.db");

  // A second Save overwrites the same three values in place.
  Set(connection.get(), &IOrvoConnection::put_Author, "Otra");
  ASSERT_EQ(connection->Save(&saved), S_OK);
  ASSERT_EQ(twin->Load(), S_OK);
  EXPECT_EQ(Text(twin.get(), &IOrvoConnection::get_Author), "Otra");
  std::string listing;
  ASSERT_EQ(RunTool("reg query '" + RecordPath(connection.get()) + "'", &listing), 0);
  size_t values = 0;
  for (size_t at = listing.find("REG_SZ"); at != std::string::npos; at = listing.find("REG_SZ", at + 1)) ++values;
  EXPECT_EQ(values, 3u) << listing;

  ASSERT_EQ(connection->SetIOrvoConnections(nullptr), S_OK);
  EXPECT_EQ(FinalRelease(connection), 0u);
  EXPECT_EQ(FinalRelease(twin), 0u);
  EXPECT_EQ(FinalRelease(manager), 0u);
  EXPECT_EQ(FinalRelease(subscriber), 0u);
}

TEST_F(ConnectionRecordTest, LocationProblemsAreReportedAsTheSystemsErrors) {
  struct Case {
    const char* what;
    VARIANT root;
    std::string key_path;
    std::optional<std::string> guid;  // none: keep the fresh one
    HRESULT save;      // E_UNEXPECTED with `message`, or a platform code
    std::string message;
    bool load_fails;
  };
  VARIANT empty{}, zero{}, user{}, text{};
  zero.vt = VT_I4;
  user.vt = VT_I4;
  user.lVal = static_cast<LONG>(0x80000001u);
  automation::Variant not_a_number(u"raíz");
  text = not_a_number.get();
  const Case cases[] = {
      {"blank key path", user, " \t ", {}, E_UNEXPECTED, kRegistryInfo, true},
      {"empty root", empty, "Software\\Orvo", {}, E_UNEXPECTED, kRegistryInfo, true},
      {"root 0", zero, "Software\\Orvo", {}, E_UNEXPECTED, kRegistryInfo, true},
      {"root not a number", text, "Software\\Orvo", {}, DISP_E_TYPEMISMATCH, "", true},
      {"empty identifier", user, "Software\\Orvo", "", E_UNEXPECTED, kRegistryInfo, true},
      {"identifier with a backslash", user, "Software\\Orvo", "{A}\\{B}", E_UNEXPECTED, kRegistryInfo, false},
      {"key path ending in a backslash", user, "Software\\Orvo\\", {}, E_UNEXPECTED, kWritingRecord, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IOrvoConnection> connection = NewConnection();
    ASSERT_EQ(connection->put_RootKey(c.root), S_OK);
    Set(connection.get(), &IOrvoConnection::put_RegistryKey, c.key_path);
    if (c.guid) Set(connection.get(), &IOrvoConnection::put_GUID, *c.guid);
    ComPtr<Subscriber> subscriber = com::Make<Subscriber>("sub", log_);
    Subscribe(connection.get(), subscriber.get());
    log_.clear();
    VARIANT_BOOL saved = VARIANT_TRUE;
    const HRESULT save = connection->Save(&saved);
    if (c.save == E_UNEXPECTED) {
      ExpectSystemError(save, c.message);
    } else {
      EXPECT_EQ(save, c.save);
    }
    const HRESULT load = connection->Load();
    if (c.load_fails) {
      EXPECT_TRUE(FAILED(load));
    } else {
      EXPECT_EQ(load, S_OK) << "no record to find";
    }
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(FinalRelease(connection), 0u);
    EXPECT_EQ(FinalRelease(subscriber), 0u);
  }
}

TEST_F(ConnectionRecordTest, AKeyPathWithBlanksAroundItIsUsedWithThem) {
  ComPtr<IOrvoConnection> connection = PlacedConnection(" Software\\Orvo ");
  VARIANT_BOOL saved = VARIANT_FALSE;
  ASSERT_EQ(connection->Save(&saved), S_OK) << LastErrorText();
  std::string listing;
  EXPECT_EQ(RunTool("reg query 'HKCU\\ Software\\Orvo \\" + Guid(connection.get()) + "'", &listing), 0) << listing;
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(ConnectionRecordTest, LoadingAMissingRecordChangesNothingAndTellsNobody) {
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  Set(connection.get(), &IOrvoConnection::put_Author, "sin cambios");
  ComPtr<Subscriber> subscriber = com::Make<Subscriber>("sub", log_);
  Subscribe(connection.get(), subscriber.get());
  ASSERT_EQ(connection->Load(), S_OK);
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Author), "sin cambios");
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(FinalRelease(connection), 0u);
  EXPECT_EQ(FinalRelease(subscriber), 0u);
}

TEST_F(ConnectionRecordTest, ANumericDescriptionFailsTheLoadAfterTheAuthorWasRead) {
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  VARIANT_BOOL saved = VARIANT_FALSE;
  Set(connection.get(), &IOrvoConnection::put_Author, "Ana");
  ASSERT_EQ(connection->Save(&saved), S_OK);
  ASSERT_EQ(RunTool("reg add '" + RecordPath(connection.get()) + "' /v 'Descripción' /t REG_DWORD /d 5 /f", nullptr),
            0);
  ComPtr<IOrvoConnection> twin = Twin(connection.get());
  ExpectSystemError(twin->Load(), kInvalidValueType);
  EXPECT_EQ(Text(twin.get(), &IOrvoConnection::get_Author), "Ana");
  EXPECT_EQ(FinalRelease(connection), 0u);
  EXPECT_EQ(FinalRelease(twin), 0u);
}

TEST_F(ConnectionRecordTest, AWrongPassPhraseNeverGivesBackThePlainText) {
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  Set(connection.get(), &IOrvoConnection::put_ConnectionString, "Provider=SQLite;Data Source=/secreto.db");
  VARIANT_BOOL saved = VARIANT_FALSE;
  ASSERT_EQ(connection->Save(&saved), S_OK);
  for (const char* pass_phrase : {"otra", "", "clave "}) {
    SCOPED_TRACE(pass_phrase);
    ComPtr<IOrvoConnection> twin = Twin(connection.get());
    Set(twin.get(), &IOrvoConnection::put_Password, pass_phrase);
    const HRESULT load = twin->Load();
    const std::string read = Text(twin.get(), &IOrvoConnection::get_ConnectionString);
    EXPECT_NE(read, "Provider=SQLite;Data Source=/secreto.db");
    if (FAILED(load)) {
      // Decryption refused: the protected text stays, as read.
      EXPECT_EQ(read.find("Provider"), std::string::npos);
    }
    EXPECT_EQ(FinalRelease(twin), 0u);
  }
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(ConnectionRecordTest, ARecordWithoutConnectionStringFailsToLoad) {
  const std::string key = "HKCU\\Software\\Orvo\\Conexiones\\{0D3B2C1A-0000-4000-8000-000000000002}";
  ASSERT_EQ(RunTool("reg add '" + key + "' /v 'Creada por' /d 'Bernardo' /f", nullptr), 0);
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  Set(connection.get(), &IOrvoConnection::put_GUID, "{0D3B2C1A-0000-4000-8000-000000000002}");
  ExpectSystemError(connection->Load(), kInvalidValueType);
  EXPECT_EQ(Text(connection.get(), &IOrvoConnection::get_Author), "Bernardo");
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(ConnectionRecordTest, SavingIntoAReadOnlyHiveFailsWithTheWritingError) {
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  // A user hive of its own, made by another process, then locked.
  zarvo::testing::TempDir locked;
  const std::string previous = getenv("ZARVO_REGISTRY_DIR");
  setenv("ZARVO_REGISTRY_DIR", locked.path().c_str(), 1);
  ASSERT_EQ(RunTool("reg add 'HKCU\\Software\\Orvo\\Conexiones' /f", nullptr), 0);
  ASSERT_EQ(chmod((locked.path() / "user.db").c_str(), 0400), 0);
  ASSERT_EQ(chmod(locked.path().c_str(), 0500), 0);

  VARIANT_BOOL saved = VARIANT_TRUE;
  ExpectSystemError(connection->Save(&saved), kWritingRecord);
  ASSERT_EQ(connection->Load(), S_OK) << "no record there: nothing to load";

  chmod(locked.path().c_str(), 0700);
  setenv("ZARVO_REGISTRY_DIR", previous.c_str(), 1);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

}  // namespace
}  // namespace zarvo::connection::testing
