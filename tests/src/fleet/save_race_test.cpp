// What another machine sees while a definition is being saved. Save writes
// the record in four commits (the key, then "Creada por", "Descripción" and
// "ConnectionString", each a call of its own), each visible everywhere as
// soon as it returns. The window is made deterministic here: the other
// machine writes the first steps of a Save by the registry API (reg), this
// machine's manager activates in between, then the record is completed.
#include <gtest/gtest.h>

#include "fleet_fixture.h"

namespace zarvo::fleet::testing {
namespace {

constexpr char kInvalidValueType[] = "ERROR!!, tipo de datos incorrecto, el registro se cargó incorrectamente";
constexpr char kFirst[] = "{5A7E0000-0000-4000-8000-0000000000F1}";
constexpr char kHalfSaved[] = "{5A7E0000-0000-4000-8000-0000000000F2}";
constexpr char kAfter[] = "{5A7E0000-0000-4000-8000-0000000000F3}";

class SaveRaceTest : public FleetTest {
 protected:
  // The protected form of `text` as the other machine's zarvo makes it.
  std::string ProtectedThere(const std::string& text) {
    const ToolRun encrypted = there_.Run({"zarvo", "encrypt"}, text);
    EXPECT_EQ(encrypted.status, 0) << encrypted.err;
    return encrypted.out.substr(0, encrypted.out.find('\n'));
  }
  void RegAddThere(const std::string& guid, const std::vector<std::string>& value) {
    std::vector<std::string> args{"add", SharedRecordPath(guid)};
    args.insert(args.end(), value.begin(), value.end());
    args.push_back("/f");
    const ToolRun added = RegThere(args);
    ASSERT_EQ(added.status, 0) << added.err;
  }
};

// Each stage of Save that another machine can observe before the connection
// string is written: the record stops the activation of every manager that
// reaches it, hiding the records after it, until the last write lands.
TEST_F(SaveRaceTest, HalfSavedRecordStopsActivationUntilItsConnectionStringLands) {
  struct Stage {
    const char* seen;
    std::vector<std::vector<std::string>> writes;  // reg add arguments, in Save's order
  };
  const Stage stages[] = {
      {"the key only", {{}}},
      {"the author", {{}, {"/v", "Creada por", "/d", "Eva"}}},
      {"author and description", {{}, {"/v", "Creada por", "/d", "Eva"}, {"/v", "Descripción", "/d", "Nómina"}}},
  };
  SaveHere(kFirst, "Primera", "Ana", "Provider=SQLite;Data Source=/srv/primera.db");
  const std::string completing = ProtectedThere("Provider=SQLite;Data Source=/srv/nomina.db");
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.seen);
    for (const auto& write : stage.writes) RegAddThere(kHalfSaved, write);
    SaveHere(kAfter, "Después", "Ana", "Provider=SQLite;Data Source=/srv/despues.db");

    PlaceManagerOnSharedKey();
    EXPECT_EQ(manager_->put_Active(VARIANT_TRUE), E_UNEXPECTED);
    EXPECT_EQ(LastErrorText(), kInvalidValueType);
    EXPECT_EQ(Active(), VARIANT_TRUE);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(GuidOf(Item(0).get()), kFirst);
    EXPECT_FALSE(ItemNamed(kAfter)) << "records after the half-saved one are not loaded";
    EXPECT_EQ(log_, (EventLog{"mgr:201(0)(0)"})) << "no Activated";

    // The other machine's zarvo lists the record as unreadable and the rest.
    const ToolRun listed = ZarvoThere({"list"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.out.find(std::string(kHalfSaved) + "\t(cannot be read: " + kInvalidValueType),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find(kAfter), std::string::npos) << listed.out;

    // The last write of the Save lands: the next Load sees every record.
    RegAddThere(kHalfSaved, {"/v", "ConnectionString", "/d", completing});
    log_.clear();
    ASSERT_EQ(manager_->Load(), S_OK) << LastErrorText();
    ASSERT_EQ(Count(), 3);
    EXPECT_EQ(GuidOf(Item(1).get()), kHalfSaved);
    EXPECT_EQ(GuidOf(Item(2).get()), kAfter);
    EXPECT_EQ(Text(Item(1).get(), &IOrvoConnection::get_ConnectionString),
              "Provider=SQLite;Data Source=/srv/nomina.db");

    ASSERT_EQ(manager_->put_Active(VARIANT_FALSE), S_OK);
    EXPECT_EQ(FinalRelease(manager_), 0u);
    EXPECT_EQ(FinalRelease(subscriber_), 0u);
    log_.clear();
    for (const char* guid : {kHalfSaved, kAfter}) ASSERT_EQ(RegThere({"delete", SharedRecordPath(guid), "/f"}).status, 0);
  }
}

// Saving over an existing record rewrites its values one by one: a machine
// loading in between gets a record that loads, mixing new and old fields.
TEST_F(SaveRaceTest, RecordBeingSavedAgainLoadsWithNewAndOldFieldsMixed) {
  SaveHere(kFirst, "Antes", "Ana", "Provider=SQLite;Data Source=/srv/antes.db");
  RegAddThere(kFirst, {"/v", "Creada por", "/d", "Eva"});

  PlaceManagerOnSharedKey();
  ASSERT_EQ(manager_->put_Active(VARIANT_TRUE), S_OK) << LastErrorText();
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Text(Item(0).get(), &IOrvoConnection::get_Author), "Eva");
  EXPECT_EQ(Text(Item(0).get(), &IOrvoConnection::get_Description), "Antes");
  EXPECT_EQ(Text(Item(0).get(), &IOrvoConnection::get_ConnectionString), "Provider=SQLite;Data Source=/srv/antes.db");
  log_.clear();
}

}  // namespace
}  // namespace zarvo::fleet::testing
