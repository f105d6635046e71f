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

#include "machine.h"
#include "manager_fixture.h"
#include "support/registry_mount.h"
#include "support/temp_dir.h"

namespace zarvo::fleet::testing {

using automation::Bstr;
using com::ComPtr;
using connection::testing::EventLog;
using connection::testing::FinalRelease;
using connection::testing::Utf8;
using connection::testing::Wide;

inline constexpr char kMountPoint[] = "HKEY_LOCAL_MACHINE\\Software\\Shared";
// Where the fleet's definitions live, below HKEY_LOCAL_MACHINE.
inline constexpr char kSharedKey[] = "Software\\Shared\\Connections";

class FleetTest : public connection::testing::ManagerTest {
 protected:
  // Skips (fails under CI=true) without the test server.
  void SetUp() override;
  void TearDown() override;

  // A connection string that opens the test server itself: a definition the
  // fleet can really use, and one holding a password to protect.
  std::string ServerConnectionString() const;

  // The manager, by ProgID with its subscriber, placed at the shared key
  // with pass phrase "clave".
  void PlaceManagerOnSharedKey();
  // Saves a definition here under the shared key through a connection of its
  // own, as the editor does.
  void SaveHere(const std::string& guid, const std::string& description, const std::string& author,
                const std::string& connection_string);
  // The entry of the manager's list named `guid` (ItemByName), or null.
  ComPtr<IOrvoConnection> ItemNamed(const std::string& guid);
  // A text property of a connection.
  static std::string Text(IOrvoConnection* item, HRESULT (STDMETHODCALLTYPE IOrvoConnection::*get)(BSTR*));

  // zarvo on the other machine, over the shared key.
  ToolRun ZarvoThere(std::vector<std::string> args, const std::string& input = {}) const;
  // reg on the other machine.
  ToolRun RegThere(std::vector<std::string> args) const;
  // A record's key as reg names it: "HKLM\Software\Shared\Connections\{...}".
  static std::string SharedRecordPath(const std::string& guid);

  // Whether HKLM\`key` exists in this machine's / the other machine's own
  // hive, the mount table set aside: a write meant for the fleet that landed
  // in a local hive (HKLM's is writable in a test's sandbox) shows here.
  bool InLocalHiveHere(const std::string& key);
  bool InLocalHiveThere(const std::string& key) const;

  zarvo::testing::PgTestServer server_;
  zarvo::testing::TempDir mount_dir_;
  std::optional<zarvo::testing::MountedSubtree> mount_;
  zarvo::testing::TempDir there_dir_;
  Machine there_{there_dir_.path()};

 private:
  std::string EmptyMountTable() const;
};

}  // namespace zarvo::fleet::testing
