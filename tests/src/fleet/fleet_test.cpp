// Definitions shared by two machines: saved on one, loaded by the other's
// manager; deleted on one, gone at the other's next Load; the server holding
// only the protected connection string.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "automation/variant.h"
#include "crypto/orvo_crypto_utils.h"
#include "fleet_fixture.h"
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
