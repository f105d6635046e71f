// Definitions shared by two machines: saved on one, loaded by the other's
// manager; deleted on one, gone at the other's next Load; the server holding
// only the protected connection string.
#include <gtest/gtest.h>

#include "crypto/orvo_crypto_utils.h"
#include "fleet_fixture.h"

namespace zarvo::fleet::testing {
namespace {

constexpr char kSavedHere[] = "{5A7E0000-0000-4000-8000-00000000A001}";

// The "ConnectionString" value of record `guid` as the store holds it,
// selected through `open`, a definition whose database is the test server.
std::string StoredConnectionString(IOrvoConnection* open, const std::string& guid) {
  (void)open;
  (void)guid;
  ADD_FAILURE() << "not yet";
  return {};
}

TEST_F(FleetTest, DefinitionsSavedOnOneMachineAreLoadedAndDeletedByTheOther) {
  const std::string shared = ServerConnectionString();
  const ToolRun added = ZarvoThere({"add", "--description", "Ventas compartidas", "--author", "Ana"}, shared + "\n");
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string added_there = added.out.substr(0, added.out.find('\n'));
  SaveHere(kSavedHere, "Compras", "Luis", shared + ";Application Name=compras");
  EXPECT_FALSE(InLocalHiveHere(kSharedKey)) << "a write meant for the fleet stayed on this machine";
  EXPECT_FALSE(InLocalHiveThere(kSharedKey)) << "a write meant for the fleet stayed on the other machine";

  // Here: the manager loads both, in the order they were created.
  PlaceManagerOnSharedKey();
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(GuidOf(Item(0).get()), added_there);
  EXPECT_EQ(GuidOf(Item(1).get()), kSavedHere);
  ComPtr<IOrvoConnection> from_there = ItemNamed(added_there);
  ASSERT_TRUE(from_there);
  EXPECT_EQ(Text(from_there.get(), &IOrvoConnection::get_Description), "Ventas compartidas");
  EXPECT_EQ(Text(from_there.get(), &IOrvoConnection::get_Author), "Ana");
  EXPECT_EQ(Text(from_there.get(), &IOrvoConnection::get_ConnectionString), shared);

  // The server holds the protected text only, and it decrypts to the same
  // connection string under the pass phrase. Read through the definition's
  // own database, which is that server.
  ASSERT_EQ(from_there->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  const std::string stored = StoredConnectionString(from_there.get(), added_there);
  EXPECT_EQ(stored.find(server_.password), std::string::npos) << stored;
  EXPECT_EQ(stored.find("Provider"), std::string::npos) << stored;
  EXPECT_EQ(crypto::DecryptString(Wide(stored), u"clave"), shared);
  ASSERT_EQ(from_there->put_Active(VARIANT_FALSE), S_OK);
  EXPECT_EQ(FinalRelease(from_there), 0u);

  // There: the definition saved here, loaded by its manager.
  const ToolRun shown = ZarvoThere({"show", "--reveal", kSavedHere});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("connection string: " + shared + ";Application Name=compras\n"), std::string::npos)
      << shown.out;

  // A deletion through the manager here is gone from the other's next load.
  VARIANT_BOOL deleted = VARIANT_FALSE;
  ASSERT_EQ(manager_->Delete(0, &deleted), S_OK) << LastErrorText();
  EXPECT_EQ(deleted, VARIANT_TRUE);
  const ToolRun listed = ZarvoThere({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.find(added_there), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(kSavedHere), std::string::npos) << listed.out;

  // And one through the other's manager is gone from the next Load here.
  const ToolRun removed = ZarvoThere({"delete", kSavedHere});
  ASSERT_EQ(removed.status, 0) << removed.err;
  ASSERT_EQ(manager_->Load(), S_OK) << LastErrorText();
  EXPECT_EQ(Count(), 0);
  EXPECT_FALSE(ItemNamed(kSavedHere));
  log_.clear();
}

}  // namespace
}  // namespace zarvo::fleet::testing
