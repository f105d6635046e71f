// Definitions shared by two machines: saved on one, loaded by the other's
// manager; deleted on one, gone at the other's next Load; the server holding
// only the protected connection string.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "automation/variant.h"
#include "crypto/orvo_crypto_utils.h"
#include "fleet_fixture.h"
#include "registry/registry.h"
#include "registry/unique_key.h"
#include "text/code_page.h"

namespace zarvo::fleet::testing {
namespace {

constexpr char kSavedHere[] = "{5A7E0000-0000-4000-8000-00000000A001}";

// A string value's data (UTF-16, little-endian) given in hex, up to its
// first NUL, as UTF-8.
std::string HiveString(std::string_view hex) {
  std::u16string text;
  for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
    const std::string unit_hex = std::string(hex.substr(i + 2, 2)) + std::string(hex.substr(i, 2));
    const auto unit = static_cast<char16_t>(std::stoi(unit_hex, nullptr, 16));
    if (unit == 0) break;
    text += unit;
  }
  return text::WideToUtf8(text);
}

// Whether `stored` is protected text that decrypts to `plain` under "clave".
bool ProtectsUnderPassPhrase(const std::string& stored, const std::string& plain) {
  try {
    return crypto::DecryptString(Wide(stored), u"clave") == plain;
  } catch (const std::exception&) {
    return false;  // not protected text at all
  }
}

// The data of every value the store holds (its table vals), string values
// decoded from the hive's UTF-16, read through `open`: a definition whose
// database is the test server.
std::vector<std::string> StoredValues(IOrvoConnection* open, const std::string& schema) {
  const Bstr query(Wide("SELECT string_agg(encode(data, 'hex'), ',' ORDER BY id) FROM " + schema + ".vals"));
  _Recordset* raw = nullptr;
  VARIANT_BOOL rows = VARIANT_FALSE;
  EXPECT_EQ(open->ExecuteSQL(query.get(), &raw, &rows), S_OK);
  ComPtr<_Recordset> result;
  result.attach(raw);
  if (!result) return {};
  ComPtr<Fields> fields;
  EXPECT_EQ(result->get_Fields(fields.put()), S_OK);
  ComPtr<Field> field;
  EXPECT_EQ(fields->get_Item(automation::Variant(LONG{0}).get(), field.put()), S_OK);
  automation::Variant value;
  EXPECT_EQ(field->get_Value(value.put()), S_OK);
  const std::string hex = Utf8(value.ChangeType(VT_BSTR).get().bstrVal);
  std::vector<std::string> values;
  for (std::size_t begin = 0; begin <= hex.size();) {
    const std::size_t end = std::min(hex.find(',', begin), hex.size());
    values.push_back(HiveString(std::string_view(hex).substr(begin, end - begin)));
    begin = end + 1;
  }
  return values;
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
  int protected_copies = 0;
  for (const std::string& stored : StoredValues(from_there.get(), mount_->schema())) {
    EXPECT_EQ(stored.find(server_.password), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Provider="), std::string::npos) << stored;
    if (ProtectsUnderPassPhrase(stored, shared)) ++protected_copies;
  }
  EXPECT_EQ(protected_copies, 1);
  ASSERT_EQ(from_there->put_Active(VARIANT_FALSE), S_OK);
  from_there.reset();  // the manager's list holds it still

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

  // And one through the other's manager: this manager's list still holds
  // the entry, and deleting it here too answers false (the key is gone);
  // the next Load finds nothing.
  const ToolRun removed = ZarvoThere({"delete", kSavedHere});
  ASSERT_EQ(removed.status, 0) << removed.err;
  ASSERT_EQ(Count(), 1);
  ASSERT_EQ(manager_->Delete(0, &deleted), S_OK) << LastErrorText();
  EXPECT_EQ(deleted, VARIANT_FALSE);
  ASSERT_EQ(manager_->Load(), S_OK) << LastErrorText();
  EXPECT_EQ(Count(), 0);
  EXPECT_FALSE(ItemNamed(kSavedHere));
  log_.clear();
}

// Reads the watch's lines until one starting with `wanted`; answers how long
// that took from `since`, or nothing when it did not come within 10 s (the
// generous bound; the figure itself is what the test reports).
std::optional<double> MillisecondsUntilLine(RunningTool& watch, const std::string& wanted,
                                            std::chrono::steady_clock::time_point since) {
  const auto deadline = since + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const std::optional<std::string> line = watch.ReadLine(left);
    if (!line) break;
    if (line->starts_with(wanted)) {
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    }
  }
  return std::nullopt;
}

TEST_F(FleetTest, WatchOnOneMachinePrintsTheOthersChangesAsTheyHappen) {
  std::unique_ptr<RunningTool> watch = there_.Start({"zarvo", "watch", "--root", "HKLM", "--key", kSharedKey});
  ASSERT_TRUE(watch);
  const std::optional<std::string> begun = watch->ReadLine(std::chrono::seconds(10));
  ASSERT_TRUE(begun) << watch->Errors();
  EXPECT_TRUE(begun->starts_with("watching\t")) << *begun;

  // A whole Save here: the last of its writes is printed there.
  auto start = std::chrono::steady_clock::now();
  SaveHere(kSavedHere, "Compras", "Luis", "Provider=SQLite;Data Source=/srv/compras.db");
  const auto saved = MillisecondsUntilLine(*watch, std::string("added\tvalue\t") + kSavedHere + "\tConnectionString",
                                           start);
  ASSERT_TRUE(saved) << watch->Errors();

  // One value changed by one registry call here: from the call to the line.
  const std::string record = std::string(kSharedKey) + "\\" + kSavedHere;
  registry::UniqueKey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, record.c_str(), 0, KEY_SET_VALUE, key.put()), ERROR_SUCCESS);
  const char author[] = "Marta";
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(RegSetValueExA(key.get(), "Creada por", 0, REG_SZ, reinterpret_cast<const BYTE*>(author), sizeof author),
            ERROR_SUCCESS);
  const auto changed =
      MillisecondsUntilLine(*watch, std::string("changed\tvalue\t") + kSavedHere + "\tCreada por", start);
  ASSERT_TRUE(changed) << watch->Errors();
  RecordProperty("save_printed_ms", std::to_string(*saved));
  RecordProperty("value_change_printed_ms", std::to_string(*changed));
  std::printf("zarvo watch on the other machine: a Save printed %.1f ms after it began, one value change %.1f ms "
              "after its call began\n",
              *saved, *changed);
}

}  // namespace
}  // namespace zarvo::fleet::testing
