// Two machines of a fleet sharing definitions through a mounted subtree:
// this test process ("here": its own local hives, the server registered) and
// another machine whose tools run as processes of their own ("there": local
// hives in another directory, the server registered there too). Both mount
// HKEY_LOCAL_MACHINE\Software\Shared from a fresh schema on the test server,
// so whatever one sees of the other's definitions went through that server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "automation/variant.h"
#include "machine.h"
#include "manager_fixture.h"
#include "support/registry_mount.h"
#include "support/temp_dir.h"

namespace zarvo::fleet::testing {

using connection::testing::EventLog;
using connection::testing::FinalRelease;
using connection::testing::Utf8;
using connection::testing::Wide;
using automation::Bstr;
using com::ComPtr;

inline constexpr char kMountPoint[] = "HKEY_LOCAL_MACHINE\\Software\\Shared";
// Where the fleet's definitions live, below HKEY_LOCAL_MACHINE.
inline constexpr char kSharedKey[] = "Software\\Shared\\Connections";
inline constexpr LONG kLocalMachine = static_cast<LONG>(0x80000002u);

class FleetTest : public connection::testing::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    if (HasFatalFailure()) return;
    const auto server = zarvo::testing::PgTestServerFromEnvironment();
    if (!server) {
      if (zarvo::testing::RunningInCi()) FAIL() << "ZARVO_TEST_PG_* is not set under CI=true";
      GTEST_SKIP() << "no PostgreSQL test server (run through tests/services/run-with-services)";
    }
    server_ = *server;
    mount_.emplace(*server, kMountPoint, mount_dir_.path());
    there_.RegisterServer();
  }
  void TearDown() override {
    ManagerTest::TearDown();
    mount_.reset();
  }

  // A connection string that opens the test server itself: a definition the
  // fleet can really use (and that holds a password to protect).
  std::string ServerConnectionString() const {
    return "Provider=PostgreSQL;Host=" + server_.host + ";Port=" + server_.port + ";Database=" + server_.database +
           ";User ID=" + server_.user + ";Password=" + server_.password;
  }

  // The manager, by ProgID with its subscriber, placed at the shared key.
  void PlaceManagerOnSharedKey() {
    MakeManager(false);
    ASSERT_EQ(manager_->put_RootKey(automation::Variant(kLocalMachine).get()), S_OK);
    ASSERT_EQ(manager_->put_RegistryKey(Bstr(Wide(kSharedKey)).get()), S_OK);
    ASSERT_EQ(manager_->put_Password(Bstr(u"clave").get()), S_OK);
  }

  // Saves a definition here through a connection of its own, as the editor
  // does: Save writes the record value by value.
  void SaveHere(const std::string& guid, const std::string& description, const std::string& author,
                const std::string& connection_string) {
    ComPtr<IOrvoConnection> connection = NewConnection();
    ASSERT_EQ(connection->put_RootKey(automation::Variant(kLocalMachine).get()), S_OK);
    ASSERT_EQ(connection->put_RegistryKey(Bstr(Wide(kSharedKey)).get()), S_OK);
    ASSERT_EQ(connection->put_Password(Bstr(u"clave").get()), S_OK);
    ASSERT_EQ(connection->put_GUID(Bstr(Wide(guid)).get()), S_OK);
    ASSERT_EQ(connection->put_Description(Bstr(Wide(description)).get()), S_OK);
    ASSERT_EQ(connection->put_Author(Bstr(Wide(author)).get()), S_OK);
    ASSERT_EQ(connection->put_ConnectionString(Bstr(Wide(connection_string)).get()), S_OK);
    VARIANT_BOOL saved = VARIANT_FALSE;
    ASSERT_EQ(connection->Save(&saved), S_OK) << LastErrorText();
    EXPECT_EQ(saved, VARIANT_TRUE);
    EXPECT_EQ(FinalRelease(connection), 0u);
  }

  // zarvo on the other machine, over the shared key.
  ToolRun ZarvoThere(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), "zarvo");
    args.insert(args.end(), {"--root", "HKLM", "--key", kSharedKey});
    return there_.Run(args, input);
  }
  // reg on the other machine.
  ToolRun RegThere(std::vector<std::string> args) const {
    args.insert(args.begin(), "reg");
    return there_.Run(args);
  }
  // The full reg path of a record under the shared key.
  static std::string SharedRecordPath(const std::string& guid) {
    return std::string("HKLM\\") + kSharedKey + "\\" + guid;
  }

  // What an item of the manager's list holds, read through its interface.
  static std::string Text(IOrvoConnection* item, HRESULT (STDMETHODCALLTYPE IOrvoConnection::*get)(BSTR*)) {
    Bstr text;
    EXPECT_EQ((item->*get)(text.put()), S_OK);
    return Utf8(text.get());
  }
  ComPtr<IOrvoConnection> ItemNamed(const std::string& guid) {
    ComPtr<IOrvoConnection> item;
    EXPECT_EQ(manager_->get_ItemByName(Bstr(Wide(guid)).get(), item.put()), S_OK) << LastErrorText();
    return item;
  }

  zarvo::testing::PgTestServer server_;
  zarvo::testing::TempDir mount_dir_;
  std::optional<zarvo::testing::MountedSubtree> mount_;
  zarvo::testing::TempDir there_dir_;
  Machine there_{there_dir_.path()};
};

}  // namespace zarvo::fleet::testing
