// The definition commands of zarvo on a fresh registry, as a user runs them:
// list, show, add, edit, new, delete, test and `sql ID`, each with the bad
// input a user can give it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "zarvo_store.h"

namespace zarvo::testing {
namespace {

// Fixture for the definition-command tests. On top of ZarvoStore it adds a line splitter for
// command output, and a way to overwrite one stored value directly through Reg without going
// through zarvo. That lets a test plant a record the tool cannot read.
class ZarvoDefinitionCommands : public ZarvoStore {
 protected:
  // The lines of `text`.
  static std::vector<std::string> Lines(const std::string& text) {
    // Only lines ending in '\n' are collected: text after the last newline is dropped and an empty
    // string gives no lines. A list with its header and two rows gives 3, while "a\nb" gives only
    // {"a"}.
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass takes the text from start up to the next newline, then moves start just past that
    // newline.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }
  // Replaces the stored ConnectionString value of `id` with `value`.
  void StoreConnectionValue(const std::string& id, const std::string& value) {
    // Writes into the default location's key for `id`, HKCU\Software\Orvo\Conexiones\<id>, with /f
    // so the existing value is replaced without a prompt. Because this is an ASSERT inside a
    // helper, a failure returns only from the helper; the calling test goes on unless it checks
    // for a fatal failure.
    ASSERT_EQ(Reg("add 'HKCU\\Software\\Orvo\\Conexiones\\" + id + "' /v ConnectionString /t REG_SZ /d '" + value +
                  "' /f"),
              0);
  }
};

TEST_F(ZarvoDefinitionCommands, AddedDefinitionsAreListedShownAndDeleted) {
  // Only this definition carries a password and an author, so the tests below can tell masking and
  // empty author fields apart.
  const std::string ventas = Add("Ventas", Database("ventas.db") + ";Password=s3creta", {"--author", "Ana"});
  const std::string compras = Add("Compras", Database("compras.db"));

  const ZarvoResult list = Zarvo({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");
  // The list is tab-separated under a header row, with rows in the order the definitions were
  // added. Compras has no author, so its row ends in an empty field after the last tab.
  EXPECT_EQ(list.out, "index\tidentifier\tdescription\tauthor\n0\t" + ventas + "\tVentas\tAna\n1\t" + compras +
                          "\tCompras\t\n");
  // No listing prints a connection string, so the password must not appear anywhere in the output.
  EXPECT_EQ(list.out.find("s3creta"), std::string::npos);

  const ZarvoResult json = Zarvo({"list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json parsed = nlohmann::json::parse(json.out);
  // The JSON form names the location it read and gives each definition as index, id, description
  // and author, with no connection string.
  EXPECT_EQ(parsed["location"], "HKCU\\Software\\Orvo\\Conexiones");
  ASSERT_EQ(parsed["definitions"].size(), 2u);
  EXPECT_EQ(parsed["definitions"][0],
            (nlohmann::json{{"index", 0}, {"id", ventas}, {"description", "Ventas"}, {"author", "Ana"}}));

  const ZarvoResult masked = Zarvo({"show", "Ventas"});
  ASSERT_EQ(masked.status, 0) << masked.err;
  // show keeps the connection string but replaces the password value with ****.
  EXPECT_NE(masked.out.find("connection string: " + Database("ventas.db") + ";Password=****\n"), std::string::npos)
      << masked.out;
  // --reveal prints the password as stored; here the definition is named by its identifier rather
  // than its description.
  const ZarvoResult revealed = Zarvo({"show", "--reveal", ventas});
  EXPECT_NE(revealed.out.find(";Password=s3creta\n"), std::string::npos) << revealed.out;

  // Deleting by description leaves Compras alone, which then takes index 0.
  const ZarvoResult deleted = Zarvo({"delete", "Ventas"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(Zarvo({"list"}).out, "index\tidentifier\tdescription\tauthor\n0\t" + compras + "\tCompras\t\n");
}

TEST_F(ZarvoDefinitionCommands, AnIdentifierNamesItsDefinitionWithOrWithoutBracesInAnyCase) {
  const std::string id = Add("Ventas", Database("ventas.db"));
  std::string lower = id;
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Five names: the identifier as stored, the same without its first and last characters (the
  // braces), both of those in lower case, and the description. Each must show the same definition
  // with its identifier spelled as stored.
  for (const std::string& name : {id, id.substr(1, id.size() - 2), lower, lower.substr(1, lower.size() - 2),
                                  std::string("Ventas")}) {
    const ZarvoResult shown = Zarvo({"show", name});
    EXPECT_EQ(shown.status, 0) << name << ": " << shown.err;
    EXPECT_NE(shown.out.find("identifier:        " + id + "\n"), std::string::npos) << name;
  }
}

TEST_F(ZarvoDefinitionCommands, BadInputEndsWithOneLineAndTheRightStatus) {
  const std::string first = Add("Doble", Database("a.db"));
  // Two definitions share the description "Doble", so naming either by description is ambiguous.
  const std::string second = Add("Doble", Database("b.db"));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string message;
  };
  // Each case gives arguments, standard input, expected status and message. Status 1 means the
  // operation failed, and 2 means the command line itself was wrong. Some messages are whole
  // lines, others only the telling part, such as the system error text. A pass phrase given as an
  // option is refused as wrong usage.
  const Case cases[] = {
      {{"show", "Nadie"}, "", 1, "zarvo show: no definition 'Nadie' under HKCU\\Software\\Orvo\\Conexiones"},
      {{"show", "Doble"}, "", 1, "zarvo show: 'Doble' names 2 definitions: " + first + ", " + second},
      {{"delete", "Doble"}, "", 1, "names 2 definitions"},
      {{"add", "--description", "x"}, "", 1, "zarvo add: no connection string on standard input"},
      {{"add", "--connection-file", "/nonexistent/c.txt"}, "", 1,
       "zarvo add: cannot read connection file '/nonexistent/c.txt': No such file or directory"},
      {{"add", "--connection-file", "/"}, "", 1, "Is a directory"},
      {{"list", "--root", "HKXX"}, "", 1, "zarvo list: unknown root 'HKXX' (HKCU or HKLM)"},
      {{"list", "--key", "  "}, "", 1, "zarvo list: the key path is empty"},
      {{"show"}, "", 2, "zarvo show: missing ID"},
      {{"show", "a", "b"}, "", 2, "zarvo show: unexpected argument 'b'"},
      {{"list", "--verbose"}, "", 2, "zarvo list: unknown option '--verbose'"},
      {{"list", "--key"}, "", 2, "zarvo list: --key needs a value"},
      {{"list", "--password", "x"}, "", 2, "zarvo list: pass phrases are never taken from the command line"},
      {{"sql", "Doble"}, "", 2, "zarvo sql: missing ID or statement"},
      {{}, "", 2, "usage: zarvo"},
  };
  for (const Case& c : cases) {
    const ZarvoResult result = Zarvo(c.args, c.input);
    // With no arguments the tool prints the multi-line usage text, so only the status is checked
    // and the message field goes unused.
    if (c.args.empty()) {
      EXPECT_EQ(result.status, 2);  // the usage text, several lines
      continue;
    }
    ExpectFailure(result, c.status, c.message);
  }
}

TEST_F(ZarvoDefinitionCommands, EveryCommandAnswersHelp) {
  // export and import are included, so every command, not only those tested here, must print its
  // usage on standard output and exit 0.
  for (const char* command : {"list", "show", "add", "edit", "new", "delete", "test", "sql", "export", "import"}) {
    const ZarvoResult help = Zarvo({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_TRUE(help.out.starts_with(std::string("usage: zarvo ") + command)) << help.out;
  }
}

TEST_F(ZarvoDefinitionCommands, ABrokenRecordIsNamedAndTheOthersAreStillListed) {
  const std::vector<std::string> ids{Add("Uno", Database("1.db")), Add("Dos", Database("2.db")),
                                     Add("Tres", Database("3.db")), Add("Cuatro", Database("4.db"))};
  // The second of four records gets a value the tool cannot load, so the test shows what happens
  // to the records before and after it.
  StoreConnectionValue(ids[1], "no es base64!");

  const ZarvoResult list = Zarvo({"list"});
  EXPECT_EQ(list.status, 1);
  const std::vector<std::string> lines = Lines(list.out);
  // The list still exits 1 but prints every row: the header plus four rows gives 5 lines.
  ASSERT_EQ(lines.size(), 5u) << list.out;
  // The broken row keeps its index and identifier, carries the load error in parentheses in the
  // description column, and has an empty author.
  EXPECT_EQ(lines[2], "1\t" + ids[1] +
                          "\t(cannot be read: ERROR!!, tipo de datos incorrecto, el registro se carg\xC3\xB3 "
                          "incorrectamente)\t");
  EXPECT_EQ(lines[3], "2\t" + ids[2] + "\tTres\t");
  EXPECT_EQ(lines[4], "3\t" + ids[3] + "\tCuatro\t");
  // Standard error sums up as a count out of the total, plus the first failure only.
  EXPECT_EQ(list.err, "zarvo list: 1 of 4 definitions cannot be read (first: " + ids[1] +
                          ": ERROR!!, tipo de datos incorrecto, el registro se carg\xC3\xB3 incorrectamente)\n");

  ExpectFailure(Zarvo({"show", ids[1]}), 1, "zarvo show: " + ids[1] + ": ERROR!!");
  EXPECT_EQ(Zarvo({"show", "Cuatro"}).status, 0) << "a definition after the broken one is usable";
  EXPECT_EQ(Zarvo({"delete", "Cuatro"}).status, 0);
  // A broken record can still be deleted. With it and Cuatro gone, the list exits 0 with the
  // header and two rows.
  const ZarvoResult removed = Zarvo({"delete", ids[1]});
  EXPECT_EQ(removed.status, 0) << removed.err;
  const ZarvoResult after = Zarvo({"list"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(Lines(after.out).size(), 3u) << after.out;
}

TEST_F(ZarvoDefinitionCommands, AConnectionStringThatIsNotTextIsReportedNeverPrinted) {
  const std::string id = Add("Rara", Database("r.db"));
  // What a wrong pass phrase can give when the format does not notice it.
  const ZarvoResult garbage = Zarvo({"encrypt"}, std::string("\x01\x7f=GARBAGE\x02"));
  ASSERT_EQ(garbage.status, 0);
  // Drops the trailing newline that encrypt prints after the value.
  StoreConnectionValue(id, garbage.out.substr(0, garbage.out.size() - 1));

  const ZarvoResult list = Zarvo({"list", "--json"});
  EXPECT_EQ(list.status, 1);
  const nlohmann::json parsed = nlohmann::json::parse(list.out);
  // The JSON list gives an "error" field for the record instead of its decoded text.
  EXPECT_EQ(parsed["definitions"][0]["error"], "unreadable with this pass phrase");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"show", id}, std::vector<std::string>{"show", "--reveal", id},
        std::vector<std::string>{"test", id}}) {
    const ZarvoResult shown = Zarvo(args);
    ExpectFailure(shown, 1, id + ": unreadable with this pass phrase");
    // Neither show, show --reveal nor test may echo the decoded bytes.
    EXPECT_EQ(shown.err.find("GARBAGE"), std::string::npos);
  }
}

TEST_F(ZarvoDefinitionCommands, AWrongPassPhraseIsOneClearLine) {
  Add("Uno", Database("1.db"));
  Add("Dos", Database("2.db"));
  // The environment variable sets a pass phrase different from the one the definitions were stored
  // with.
  const ZarvoResult list = Zarvo({"list"}, "", {"ZARVO_PASSWORD=otra"});
  EXPECT_EQ(list.status, 1);
  // Both failed records are reported in a single line of standard error.
  EXPECT_EQ(std::count(list.err.begin(), list.err.end(), '\n'), 1) << list.err;
  EXPECT_NE(list.err.find("2 of 2 definitions cannot be read"), std::string::npos) << list.err;
  EXPECT_NE(list.err.find("is the pass phrase right?"), std::string::npos) << list.err;
  // A wrong pass phrase mostly makes the load fail (the description is then
  // unknown); now and then it decrypts to bytes that are no text.
  const ZarvoResult sql = Zarvo({"sql", "Uno", "SELECT 1"}, "", {"ZARVO_PASSWORD=otra"});
  const bool unknown = sql.err.find("no definition 'Uno' under HKCU\\Software\\Orvo\\Conexiones (2 cannot be read: "
                                    "see 'zarvo list')") != std::string::npos;
  const bool unreadable = sql.err.find(": unreadable with this pass phrase") != std::string::npos;
  // Which of the two messages appears depends on what the wrong phrase decrypts to, so either is
  // accepted.
  EXPECT_TRUE(unknown || unreadable) << sql.err;
  // Both outcomes share the command prefix and status 1.
  ExpectFailure(sql, 1, "zarvo sql: ");
}

TEST_F(ZarvoDefinitionCommands, AReadOnlyHiveRefusesChangesWithOneLine) {
  const std::string id = Add("Uno", Database("1.db"));
  const std::filesystem::path hive = registry_dir() / "user.db";
  // With the hive file read-only and its directory without write permission, the tool can neither
  // rewrite the file nor create a new file beside it.
  ASSERT_EQ(chmod(hive.c_str(), 0400), 0);
  ASSERT_EQ(chmod(registry_dir().c_str(), 0500), 0);
  ExpectFailure(Zarvo({"add", "--description", "Dos"}, Database("2.db")), 1,
                "zarvo add: ERROR!, ocurri\xC3\xB3 un problema al tratar de grabar el registro");
  ExpectFailure(Zarvo({"edit", "--author", "Ana", id}), 1, "zarvo edit: ERROR!, ocurri\xC3\xB3 un problema");
  EXPECT_EQ(Zarvo({"list"}).status, 0) << "reading still works";
  // Owner write permission is restored on the directory and the hive before the final check.
  chmod(registry_dir().c_str(), 0700);
  chmod(hive.c_str(), 0600);
  // The header plus Uno: the refused add left no trace.
  EXPECT_EQ(Lines(Zarvo({"list"}).out).size(), 2u) << "nothing was added";
}

TEST_F(ZarvoDefinitionCommands, ALocationThatCannotBeReachedIsOneLineNamingTheMountNotAnEmptyList) {
  const std::filesystem::path table = dir_.path() / "registry-mounts.conf";
  // A mount whose server nobody listens on.
  std::ofstream(table) << "HKCU\\Software\\Fleet = host=127.0.0.1 port=1 dbname=registry connect_timeout=2\n";
  const std::vector<std::string> env{"ZARVO_REGISTRY_MOUNTS=" + table.string()};
  // The error names the location asked for and the mount it falls under, with the root spelled out
  // in full.
  ExpectFailure(Zarvo({"list", "--key", "Software\\Fleet\\Conexiones"}, "", env), 1,
                "zarvo list: cannot open HKCU\\Software\\Fleet\\Conexiones: registry mount "
                "HKEY_CURRENT_USER\\Software\\Fleet");
  // Beside the mount, a location with no definitions yet is an empty list.
  const ZarvoResult beside = Zarvo({"list", "--key", "Software\\Fleetwood"}, "", env);
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(Lines(beside.out).size(), 1u) << beside.out;
}

TEST_F(ZarvoDefinitionCommands, EditChangesTheFieldsItIsGivenAndNothingElse) {
  const std::string id = Add("Uno", Database("1.db"), {"--author", "Ana"});
  const std::string file = (dir_.path() / "new.txt").string();
  // The file's trailing newline does not become part of the stored connection string, as the
  // expected show output below proves.
  std::ofstream(file) << Database("nuevo.db") << "\n";
  EXPECT_EQ(Zarvo({"edit", "--description", "Primero", id}).status, 0);
  // The definition is named by the description given in the previous edit, so this also checks
  // that that edit took effect.
  EXPECT_EQ(Zarvo({"edit", "--connection-file", file, "Primero"}).status, 0);
  const ZarvoResult shown = Zarvo({"show", "--reveal", id});
  // The author Ana survives both edits.
  EXPECT_EQ(shown.out, "identifier:        " + id + "\ndescription:       Primero\nauthor:            Ana\n"
                       "connection string: " + Database("nuevo.db") + "\n");
}

TEST_F(ZarvoDefinitionCommands, TheDialogCommandsWithoutADisplayFailClearly) {
  const std::string id = Add("Uno", Database("1.db"));
  // The xcb platform with empty display variables leaves the dialog commands edit and new no
  // screen to open.
  const std::vector<std::string> no_display{"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY="};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"edit", id}, std::vector<std::string>{"new"}}) {
    const ZarvoResult result = Zarvo(args, "", no_display);
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  // Only the header and Uno remain: the failed dialog added nothing.
  EXPECT_EQ(Lines(Zarvo({"list"}).out).size(), 2u) << "nothing was added";
}

TEST_F(ZarvoDefinitionCommands, SqlAndTestRunThroughTheStoredDefinition) {
  Add("Ventas", Database("ventas.db"));
  // Each argument after the identifier is one statement, run in order. Only the SELECT gives
  // output: a header of column names, then tab-separated rows, with NULL printed as \N.
  const ZarvoResult sql = Zarvo({"sql", "Ventas", "CREATE TABLE t (id INTEGER, name TEXT)",
                                 "INSERT INTO t VALUES (1, 'uno'), (2, NULL)", "SELECT * FROM t ORDER BY id"});
  ASSERT_EQ(sql.status, 0) << sql.err;
  EXPECT_EQ(sql.out, "id\tname\n1\tuno\n2\t\\N\n");

  const ZarvoResult tested = Zarvo({"test", "Ventas"});
  EXPECT_EQ(tested.status, 0) << tested.err;
  // A successful test prints "ok: " and a JSON object, and ends with the time taken in
  // milliseconds.
  EXPECT_TRUE(tested.out.starts_with("ok: {")) << tested.out;
  EXPECT_TRUE(tested.out.ends_with(" ms\n")) << tested.out;

  // The data source names a file that does not exist, so test fails and names it.
  Add("Perdida", "Provider=SQLite;Data Source=" + (dir_.path() / "missing.db").string());
  ExpectFailure(Zarvo({"test", "Perdida"}), 1, "missing.db");
  ExpectFailure(Zarvo({"sql", "Ventas", "SELECT * FROM nowhere"}), 1, "nowhere");
}

TEST_F(ZarvoDefinitionCommands, TheLocationComesFromOptionsOrTheEnvironment) {
  // --key stores the definition under Software\Otra instead of the default path.
  const std::string here = Add("Aqui", Database("1.db"), {"--key", "Software\\Otra"});
  EXPECT_EQ(Lines(Zarvo({"list"}).out).size(), 1u) << "the default key path holds nothing";
  EXPECT_EQ(Lines(Zarvo({"list", "--key", "Software\\Otra"}).out).size(), 2u);
  EXPECT_EQ(Lines(Zarvo({"list"}, "", {"ZARVO_KEY=Software\\Otra"}).out).size(), 2u);
  EXPECT_EQ(Lines(Zarvo({"list", "--root", "hkey_current_user", "--key=Software\\Otra"}).out).size(), 2u);
  // The same key path under HKLM is a separate location and holds nothing yet.
  EXPECT_EQ(Lines(Zarvo({"list", "--key", "Software\\Otra"}, "", {"ZARVO_ROOT=HKLM"}).out).size(), 1u);
  const std::string machine = Add("Maquina", Database("2.db"), {"--root", "HKLM"});
  const ZarvoResult machine_list = Zarvo({"list"}, "", {"ZARVO_ROOT=HKLM"});
  EXPECT_EQ(Lines(machine_list.out).size(), 2u);
  EXPECT_NE(machine_list.out.find(machine), std::string::npos);
  // The HKLM definition went to the default key path, not to Software\Otra.
  EXPECT_EQ(Lines(Zarvo({"list", "--root", "HKLM", "--key", "Software\\Otra"}).out).size(), 1u);
}

}  // namespace
}  // namespace zarvo::testing
