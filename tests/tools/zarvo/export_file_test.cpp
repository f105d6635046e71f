// The portable definitions file and the client's connection-string text
// helpers, in-process: the format's round trip, its check value, and every
// way a file can be cut, changed or read with the wrong pass phrase.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command.h"
#include "connection_text.h"
#include "export_file.h"

namespace zarvo::tool {
namespace {

// Two definitions: the first has a non-ASCII UTF-8 description, and the second has an empty author
// and a password holding a double quote and a semicolon.
const std::vector<PortableDefinition> kDefinitions{
    {"{11111111-2222-4333-8444-555555555555}", "Ventas \xC3\xB3", "Ana", "Provider=SQLite;Data Source=/v.db"},
    {"{AAAAAAAA-2222-4333-8444-555555555555}", "Compras", "", "Provider=PostgreSQL;Host=db;Password=x\"y;z"}};

// Returns the UsageError text, or an empty string when the file reads back. Exceptions of any
// other type reach the test and fail it.
std::string MessageOf(std::string_view text, std::string_view pass_phrase) {
  try {
    ReadExportFile(text, pass_phrase);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "";
}

TEST(ExportFile, ReadsBackWhatItWroteAndHoldsNoPlainConnectionString) {
  const std::string file = WriteExportFile(kDefinitions, "frase del archivo");
  // Connection strings appear in the file only in protected form, so none of their plain parts can
  // be found.
  EXPECT_EQ(file.find("Data Source"), std::string::npos);
  EXPECT_EQ(file.find("Password"), std::string::npos);
  const std::vector<PortableDefinition> read = ReadExportFile(file, "frase del archivo");
  ASSERT_EQ(read.size(), 2u);
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].id, kDefinitions[i].id);
    EXPECT_EQ(read[i].description, kDefinitions[i].description);
    EXPECT_EQ(read[i].author, kDefinitions[i].author);
    EXPECT_EQ(read[i].connection_string, kDefinitions[i].connection_string);
  }
  // An empty list written with an empty pass phrase also reads back, as an empty list.
  EXPECT_TRUE(ReadExportFile(WriteExportFile({}, ""), "").empty());
}

TEST(ExportFile, EveryTruncationIsRefusedWithADamagedFileMessage) {
  const std::string file = WriteExportFile(kDefinitions, "p");
  // Every proper prefix, from zero bytes to one byte short, must be reported as damaged rather
  // than as a wrong pass phrase.
  for (std::size_t size = 0; size < file.size(); ++size) {
    const std::string message = MessageOf(file.substr(0, size), "p");
    EXPECT_TRUE(message.starts_with("the definitions file is damaged: ")) << size << ": " << message;
  }
}

TEST(ExportFile, AWrongPassPhraseOrAnyChangedValueFailsTheCheck) {
  const std::string file = WriteExportFile(kDefinitions, "p");
  const std::string wrong =
      "wrong pass phrase for the definitions file, or the file was changed (its check value does not match)";
  EXPECT_EQ(MessageOf(file, "q"), wrong);
  EXPECT_EQ(MessageOf(file, ""), wrong);
  const nlohmann::json original = nlohmann::json::parse(file);
  // The changes edit a field, swap the protected strings of the two definitions, weaken the
  // protection parameters, and append a copied definition. Each must give the same message as a
  // wrong pass phrase.
  const std::vector<std::pair<nlohmann::json::json_pointer, nlohmann::json>> changes{
      {nlohmann::json::json_pointer("/definitions/0/description"), "Otra"},
      {nlohmann::json::json_pointer("/definitions/1/id"), "{BBBBBBBB-2222-4333-8444-555555555555}"},
      {nlohmann::json::json_pointer("/definitions/0/connection"),
       original["definitions"][1]["connection"]},  // swapped protected strings
      {nlohmann::json::json_pointer("/protection/iterations"), 1},
      {nlohmann::json::json_pointer("/protection/salt"), "00000000000000000000000000000000"},
      {nlohmann::json::json_pointer("/definitions/2"), original["definitions"][0]},
  };
  for (const auto& [where, value] : changes) {
    nlohmann::json changed = original;
    changed[where] = value;
    // dump(2) also re-lays out the text, which on its own is accepted, as the last check shows.
    EXPECT_EQ(MessageOf(changed.dump(2) + "\n", "p"), wrong) << where.to_string();
  }
  nlohmann::json extra = original;
  extra["note"] = "added";
  // An added top-level field also fails the check.
  EXPECT_EQ(MessageOf(extra.dump() + "\n", "p"), wrong);
  EXPECT_EQ(MessageOf(original.dump() + "\n", "p"), "") << "the layout of the text is not checked, its content is";
}

TEST(ExportFile, OtherFormatsAndLaterVersionsAreNamedAsSuch) {
  nlohmann::json later = nlohmann::json::parse(WriteExportFile(kDefinitions, "p"));
  later["version"] = 2;
  EXPECT_EQ(MessageOf(later.dump() + "\n", "p"),
            "the definitions file has format version 2, written by a later zarvo; this one reads version 1");
  struct Case {
    std::string text;
    std::string message;
  };
  // Each case stops just before the next required field or value, so the cases follow the order of
  // the reader's checks: emptiness, object, format, version type and value, check, protection.
  // Bytes that do not parse give the JSON message.
  const Case cases[] = {
      {"", "the definitions file is damaged: it is empty"},
      {"[]\n", "the definitions file is damaged: it is not a JSON object"},
      {"{\"format\": \"other\", \"version\": 1}\n",
       "not a zarvo definitions file (no \"format\": \"zarvo-definitions\")"},
      {"{\"format\": \"zarvo-definitions\", \"version\": \"1\"}\n",
       "the definitions file is damaged: \"version\" is not an integer"},
      {"{\"format\": \"zarvo-definitions\", \"version\": 0}\n", "the definitions file is damaged: unknown format version 0"},
      {"{\"format\": \"zarvo-definitions\", \"version\": 1}\n", "the definitions file is damaged: no \"check\""},
      {"{\"format\": \"zarvo-definitions\", \"version\": 1, \"check\": \"zz\"}\n",
       "the definitions file is damaged: \"check\" is not lower-case hex"},
      {"{\"format\": \"zarvo-definitions\", \"version\": 1, \"check\": \"00\"}\n",
       "the definitions file is damaged: no \"protection\""},
      {"\xFF\xFE{}\n", "the definitions file is damaged: it is not complete JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf(c.text, "p"), c.message) << c.text;
}

TEST(ExportFile, AnIdentifierThatCannotNameOneRecordIsRefused) {
  // An empty identifier, one holding a backslash and one holding a line break are all written
  // without complaint, but refused when read.
  for (const std::string id : {"", "a\\b", "{line\nbreak}"}) {
    std::vector<PortableDefinition> odd = kDefinitions;
    odd[1].id = id;
    EXPECT_EQ(MessageOf(WriteExportFile(odd, "p"), "p"),
              "the definitions file is damaged: the identifier \"" + id + "\" cannot name a record");
  }
}

TEST(ExportFile, ADuplicateIdentifierIsRefused) {
  std::vector<PortableDefinition> twice = kDefinitions;
  // Braces and letter case do not make identifiers distinct, in line with IdentifierKey below; the
  // message names the identifier as given the second time.
  twice[1].id = "11111111-2222-4333-8444-555555555555";  // the first one's, without braces
  EXPECT_EQ(MessageOf(WriteExportFile(twice, "p"), "p"),
            "the definitions file is damaged: the identifier 11111111-2222-4333-8444-555555555555 is given twice");
}

TEST(ConnectionText, PasswordsAreMaskedWhateverTheirForm) {
  struct Case {
    std::string in, out;
  };
  // Keys match in any case, and PWD counts as a password key. Everything after '=' up to the
  // value's end is replaced, including leading spaces and quoted values with semicolons or doubled
  // quotes. An empty value is masked too, and the following ';' is kept.
  const Case cases[] = {
      {"Provider=SQLite;Data Source=a.db", "Provider=SQLite;Data Source=a.db"},
      {"Host=h;Password=secret;Port=5", "Host=h;Password=****;Port=5"},
      {"host=h; PWD = secret", "host=h; PWD =****"},
      {"password=\"se;cr\"\"et\";Port=5", "password=****;Port=5"},
      {"Password='a;b'", "Password=****"},
      {"User ID=u;Password=", "User ID=u;Password=****"},
      {"Password=x;", "Password=****;"},
      {"no pairs here", "no pairs here"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskedPasswords(c.in), c.out) << c.in;
}

TEST(ConnectionText, OnlyPrintableTextWithAPairCanBeAConnectionString) {
  // The empty string is accepted. A control character, a character in the range U+0080 to U+009F,
  // or text with no key=value pair is refused.
  EXPECT_TRUE(LooksLikeConnectionString(u"Provider=SQLite;Data Source=\u00f3.db"));
  EXPECT_TRUE(LooksLikeConnectionString(u""));
  EXPECT_FALSE(LooksLikeConnectionString(u"Provider=SQLite\u0001"));
  EXPECT_FALSE(LooksLikeConnectionString(u"Provider=\u0081"));
  EXPECT_FALSE(LooksLikeConnectionString(u"no pair"));
  // Braces are removed and letters upper-cased, so both forms give the same key.
  EXPECT_EQ(IdentifierKey("{abc-D}"), "ABC-D");
  EXPECT_EQ(IdentifierKey("abc-d"), "ABC-D");
}

}  // namespace
}  // namespace zarvo::tool
