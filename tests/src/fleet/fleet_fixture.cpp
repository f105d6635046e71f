/*
 * Test fixture for fleet tests that share one HKEY_LOCAL_MACHINE key through a mount backed by a
 * PostgreSQL test server, as seen from this process ("here") and from a second side ("there") that
 * runs command-line tools. SetUp runs the base fixture, skips the test or fails it under CI when
 * no server is configured, mounts the server and registers it on the other side; TearDown unmounts
 * after the base teardown. Records are written here through a connection object and read through
 * the manager, or written there with zarvo and reg, all on the same shared key. The InLocalHive
 * helpers point the mount table at an empty file, so the lookup sees only the local hive.
 */
#include "fleet_fixture.h"

#include <fstream>

#include "automation/variant.h"
#include "registry/registry.h"
#include "registry/unique_key.h"

namespace zarvo::fleet::testing {

namespace {

constexpr LONG kLocalMachine = static_cast<LONG>(0x80000002u);

}  // namespace

void FleetTest::SetUp() {
  ManagerTest::SetUp();
  // Nothing further runs if the base setup already failed.
  if (HasFatalFailure()) return;
  const auto server = zarvo::testing::PgTestServerFromEnvironment();
  if (!server) {
    // Under CI a missing server counts as a failure rather than a skip.
    if (zarvo::testing::RunningInCi()) FAIL() << "ZARVO_TEST_PG_* is not set under CI=true";
    GTEST_SKIP() << "no PostgreSQL test server (run through tests/services/run-with-services)";
  }
  server_ = *server;
  // mount_ is built in place here and reset in TearDown, after the base teardown.
  mount_.emplace(*server, kMountPoint, mount_dir_.path());
  there_.RegisterServer();
}

void FleetTest::TearDown() {
  ManagerTest::TearDown();
  mount_.reset();
}

// With host h, port 5432, database d, user u and password p the result is
// Provider=PostgreSQL;Host=h;Port=5432;Database=d;User ID=u;Password=p.
std::string FleetTest::ServerConnectionString() const {
  return "Provider=PostgreSQL;Host=" + server_.host + ";Port=" + server_.port + ";Database=" + server_.database +
         ";User ID=" + server_.user + ";Password=" + server_.password;
}

void FleetTest::PlaceManagerOnSharedKey() {
  MakeManager(false);
  // Same root, key and password as SaveHere, so the manager reads the records saved there.
  ASSERT_EQ(manager_->put_RootKey(automation::Variant(kLocalMachine).get()), S_OK);
  ASSERT_EQ(manager_->put_RegistryKey(Bstr(Wide(kSharedKey)).get()), S_OK);
  ASSERT_EQ(manager_->put_Password(Bstr(u"clave").get()), S_OK);
}

void FleetTest::SaveHere(const std::string& guid, const std::string& description, const std::string& author,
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
  // The Save call and its boolean must both report success; LastErrorText explains a failure.
  ASSERT_EQ(connection->Save(&saved), S_OK) << LastErrorText();
  EXPECT_EQ(saved, VARIANT_TRUE);
  EXPECT_EQ(FinalRelease(connection), 0u);
}

ComPtr<IOrvoConnection> FleetTest::ItemNamed(const std::string& guid) {
  ComPtr<IOrvoConnection> item;
  // On failure the test is marked and an empty pointer comes back.
  EXPECT_EQ(manager_->get_ItemByName(Bstr(Wide(guid)).get(), item.put()), S_OK) << LastErrorText();
  return item;
}

std::string FleetTest::Text(IOrvoConnection* item, HRESULT (STDMETHODCALLTYPE IOrvoConnection::*get)(BSTR*)) {
  Bstr text;
  // get is a pointer to an IOrvoConnection getter, such as get_ConnectionString.
  EXPECT_EQ((item->*get)(text.put()), S_OK);
  return Utf8(text.get());
}

ToolRun FleetTest::ZarvoThere(std::vector<std::string> args, const std::string& input) const {
  args.insert(args.begin(), "zarvo");
  // For {"list"} this runs zarvo list --root HKLM --key followed by kSharedKey.
  args.insert(args.end(), {"--root", "HKLM", "--key", kSharedKey});
  return there_.Run(args, input);
}

ToolRun FleetTest::RegThere(std::vector<std::string> args) const {
  args.insert(args.begin(), "reg");
  return there_.Run(args);
}

std::string FleetTest::SharedRecordPath(const std::string& guid) {
  return std::string("HKLM\\") + kSharedKey + "\\" + guid;
}

std::string FleetTest::EmptyMountTable() const {
  const auto file = mount_dir_.path() / "no-mounts.conf";
  // Rewritten on every call, holding only a comment line.
  std::ofstream(file) << "# nothing mounted\n";
  return file.string();
}

bool FleetTest::InLocalHiveHere(const std::string& key) {
  // Swaps in the empty mount table so the open reaches only the local hive, then puts the real
  // table back before checking.
  setenv("ZARVO_REGISTRY_MOUNTS", EmptyMountTable().c_str(), 1);
  registry::UniqueKey opened;
  const LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, opened.put());
  setenv("ZARVO_REGISTRY_MOUNTS", mount_->table_file().c_str(), 1);
  // Anything other than found or not found fails the test.
  EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
  return status == ERROR_SUCCESS;
}

bool FleetTest::InLocalHiveThere(const std::string& key) const {
  const ToolRun query = there_.Run({"reg", "query", "HKLM\\" + key}, {}, {"ZARVO_REGISTRY_MOUNTS=" + EmptyMountTable()});
  // reg query exits 0 when the key exists and 1 when it does not; anything else fails the test.
  EXPECT_TRUE(query.status == 0 || query.status == 1) << query.err;
  return query.status == 0;
}

}  // namespace zarvo::fleet::testing
