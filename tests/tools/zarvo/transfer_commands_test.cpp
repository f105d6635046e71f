// `zarvo export` and `zarvo import` on fresh registries: definitions moved
// between key paths and pass phrases, and every bad file refused before
// anything is stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "export_file.h"
#include "zarvo_store.h"

namespace zarvo::testing {
namespace {

// The key path imports go to, apart from the store's default key, so the source and target
// listings can be compared.
constexpr char kOtherKey[] = "Software\\Destino";

// ZarvoStore's own pass phrase is "clave"; these helpers use "destino" for kOtherKey and "archivo"
// for the export file.
class ZarvoTransferCommands : public ZarvoStore {
 protected:
  std::string File(const std::string& name) const { return (dir_.path() / name).string(); }
  // Reads the whole file in binary so its exact bytes can be cut, compared or searched.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Imports `path` into kOtherKey under the pass phrase "destino".
  ZarvoResult Import(const std::string& path, std::vector<std::string> options = {},
                     const std::string& file_pass_phrase = "archivo") {
    std::vector<std::string> args{"import", "--key", kOtherKey};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    // Giving ZARVO_PASSWORD here keeps Zarvo from adding "clave"; a different file_pass_phrase
    // lets a test try a wrong one.
    return Zarvo(args, "", {"ZARVO_PASSWORD=destino", "ZARVO_FILE_PASSWORD=" + file_pass_phrase});
  }
  // The listing of kOtherKey under "destino".
  std::string ListOther() {
    return Zarvo({"list", "--key", kOtherKey}, "", {"ZARVO_PASSWORD=destino"}).out;
  }
  // Exports all definitions, or only those given in ids, under "archivo"; a failed export is
  // reported but the path is returned anyway.
  std::string Export(const std::string& name, std::vector<std::string> ids = {}) {
    std::vector<std::string> args{"export", File(name)};
    args.insert(args.end(), ids.begin(), ids.end());
    const ZarvoResult exported = Zarvo(args, "", {"ZARVO_FILE_PASSWORD=archivo"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    return File(name);
  }
};

TEST_F(ZarvoTransferCommands, DefinitionsMoveToAnotherKeyPathUnderAnotherPassPhrase) {
  // Ventas carries a password in its connection string, so the test can check that the exported
  // text does not show it.
  const std::string ventas = Add("Ventas", Database("v.db") + ";Password=s3creta", {"--author", "Ana"});
  const std::string compras = Add("Compras", Database("c.db"));
  const std::string file = Export("todo.json");
  // Masked with perms::all, only owner read and write remain: the exported file is mode 0600.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string text = Read(file);
  // Neither the password nor even the Data Source key appears, so the connection strings are not
  // in the file as plain text.
  EXPECT_EQ(text.find("s3creta"), std::string::npos);
  EXPECT_EQ(text.find("Data Source"), std::string::npos);

  const ZarvoResult imported = Import(file);
  EXPECT_EQ(imported.status, 0) << imported.err;
  // The new key path must list the same rows as the default one, identifiers included.
  EXPECT_EQ(ListOther(), Zarvo({"list"}).out);
  const ZarvoResult shown =
      Zarvo({"show", "--reveal", "--key", kOtherKey, "Ventas"}, "", {"ZARVO_PASSWORD=destino"});
  EXPECT_NE(shown.out.find("connection string: " + Database("v.db") + ";Password=s3creta\n"), std::string::npos)
      << shown.out << shown.err;

  // Compras is given by its description; the one definition read back with the file pass phrase
  // carries its identifier.
  const std::string only = Export("uno.json", {"Compras"});
  const std::vector<tool::PortableDefinition> read = tool::ReadExportFile(Read(only), "archivo");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].id, compras);
}

TEST_F(ZarvoTransferCommands, ExistingIdentifiersStopTheImportUnlessReplacedOrSkipped) {
  const std::string id = Add("Ventas", Database("v.db"));
  const std::string file = Export("todo.json");
  ASSERT_EQ(Import(file).status, 0);
  // The description is changed in the target so each later import shows whether the stored
  // definition was kept or overwritten.
  ASSERT_EQ(Zarvo({"edit", "--description", "Cambiada", "--key", kOtherKey, id}, "", {"ZARVO_PASSWORD=destino"}).status,
            0);

  const ZarvoResult refused = Import(file);
  // The refusal names the identifier, and the edited description stays.
  ExpectFailure(refused, 1, "zarvo import: already stored: " + id + " (give --replace or --skip); nothing imported");
  EXPECT_NE(ListOther().find("Cambiada"), std::string::npos);

  // --skip leaves Cambiada in place; --replace brings back Ventas from the file.
  EXPECT_EQ(Import(file, {"--skip"}).status, 0);
  EXPECT_NE(ListOther().find("Cambiada"), std::string::npos);
  EXPECT_EQ(Import(file, {"--replace"}).status, 0);
  EXPECT_NE(ListOther().find("\tVentas\t"), std::string::npos) << ListOther();
  // Both at once is a command-line fault, status 2.
  ExpectFailure(Import(file, {"--replace", "--skip"}), 2, "give --replace or --skip, not both");
}

TEST_F(ZarvoTransferCommands, ABadFileChangesNothing) {
  Add("Ventas", Database("v.db"));
  const std::string file = Export("todo.json");
  const std::string text = Read(file);
  const std::string empty_listing = "index\tidentifier\tdescription\tauthor\n";

  ExpectFailure(Import(file, {}, "equivocada"), 1, "zarvo import: wrong pass phrase for the definitions file");
  // Cut at 0, 1, half the length, and one or two bytes short of the end; every cut copy is refused
  // as damaged.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size() - 2, text.size() - 1}) {
    Write(File("cut.json"), text.substr(0, size));
    ExpectFailure(Import(File("cut.json")), 1, "zarvo import: the definitions file is damaged: ");
  }
  // Valid JSON with only the version raised to 7 is refused as written by a later zarvo.
  nlohmann::json later = nlohmann::json::parse(text);
  later["version"] = 7;
  Write(File("later.json"), later.dump(2) + "\n");
  ExpectFailure(Import(File("later.json")), 1, "format version 7, written by a later zarvo");
  ExpectFailure(Import(File("missing.json")), 1, "cannot read definitions file");
  // Importing a directory fails with the system's message for it.
  ExpectFailure(Import(dir_.path().string()), 1, "Is a directory");
  // After all these failures kOtherKey lists nothing but the header.
  EXPECT_EQ(ListOther(), empty_listing);
}

TEST_F(ZarvoTransferCommands, AFailurePartWayTakesBackWhatTheImportAdded) {
  // Added to kOtherKey under the default pass phrase "clave".
  const std::string kept = Add("Antigua", Database("a.db"), {"--key", kOtherKey});
  // Valid file, but the third identifier is longer than a key name may be.
  const std::vector<tool::PortableDefinition> definitions{
      {"{11111111-2222-4333-8444-555555555555}", "Uno", "", Database("1.db")},
      {kept, "Reemplazo", "", Database("r.db")},
      {std::string(300, 'x'), "Demasiado larga", "", Database("3.db")}};
  // Written by the library itself under "archivo", so the file is well formed and only the third
  // identifier fails.
  Write(File("part.json"), tool::WriteExportFile(definitions, "archivo"));
  // The key of the existing definition is written under the store's pass
  // phrase of the test ("clave"), as are all of this test's.
  const ZarvoResult failed =
      Zarvo({"import", "--replace", "--key", kOtherKey, File("part.json")}, "", {"ZARVO_FILE_PASSWORD=archivo"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  const ZarvoResult after = Zarvo({"list", "--key", kOtherKey});
  EXPECT_EQ(after.status, 0) << after.err;
  // Only Antigua remains, with its own description: Uno was taken back and the replaced definition
  // restored.
  EXPECT_EQ(after.out, "index\tidentifier\tdescription\tauthor\n0\t" + kept + "\tAntigua\t\n");
}

TEST_F(ZarvoTransferCommands, PassPhrasesComeFromFilesOrTheTerminal) {
  Add("Ventas", Database("v.db"));
  Write(File("file-pass.txt"), "archivo\n");
  Write(File("store-pass.txt"), "destino\n");
  // The file pass phrase comes from a file and the store's, "clave", is typed on a terminal;
  // RunZarvo is called directly, so no ZARVO_PASSWORD is set.
  const ZarvoResult exported =
      RunZarvo({"export", "--file-password-file", File("file-pass.txt"), File("x.json")}, "", {}, "clave");
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.screen.find("Pass phrase: "), std::string::npos) << "the store's, on the terminal";
  // Both pass phrases come from files, one option given with '=' and one as a separate argument;
  // there is no terminal and no pass phrase variable.
  const ZarvoResult imported = RunZarvo({"import", "--key", kOtherKey, "--password-file", File("store-pass.txt"),
                                         "--file-password-file=" + File("file-pass.txt"), File("x.json")},
                                        "");
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(ListOther().find("\tVentas\t"), std::string::npos);
  // Without a terminal, a file option or ZARVO_FILE_PASSWORD, the import stops with status 1.
  ExpectFailure(RunZarvo({"import", File("x.json")}, "", {"ZARVO_PASSWORD=clave"}), 1,
                "zarvo import: no file pass phrase: give --file-password-file FILE or set ZARVO_FILE_PASSWORD "
                "(no terminal to ask on)");
}

TEST_F(ZarvoTransferCommands, ExportRefusesToOverwriteUnlessForcedAndToExportWhatItCannotRead) {
  const std::string id = Add("Ventas", Database("v.db"));
  Write(File("x.json"), "mine");
  // An existing file is refused and keeps its content.
  ExpectFailure(Zarvo({"export", File("x.json")}, "", {"ZARVO_FILE_PASSWORD=archivo"}), 1, "exists (give --force");
  EXPECT_EQ(Read(File("x.json")), "mine");
  EXPECT_EQ(Zarvo({"export", "--force", File("x.json")}, "", {"ZARVO_FILE_PASSWORD=archivo"}).status, 0);
  // Overwrites the definition's ConnectionString with plain text that export, as the expected
  // failure shows, cannot read back.
  ASSERT_EQ(Reg("add 'HKCU\\Software\\Orvo\\Conexiones\\" + id + "' /v ConnectionString /d 'roto' /f"), 0);
  ExpectFailure(Zarvo({"export", File("y.json")}, "", {"ZARVO_FILE_PASSWORD=archivo"}), 1,
                "cannot export " + id + ": ERROR!!");
  // A failed export leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(File("y.json")));
}

}  // namespace
}  // namespace zarvo::testing
