// The commands over stored definitions: list, show, add, edit, new, delete,
// test, and `sql ID`. Each opens the store (a manager activated over the
// location) and works through the system's objects.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "ZarvoConnections_TLB.h"
#include "arguments.h"
#include "automation/bstr.h"
#include "automation/errors.h"
#include "command.h"
#include "connection_text.h"
#include "definition_store.h"
#include "rows.h"
#include "text/code_page.h"

namespace zarvo::tool {
namespace {

using automation::Bstr;
using automation::Check;
using com::ComPtr;

constexpr std::string_view kConnectionSourceHelp =
    "The connection string is read from --connection-file FILE (its whole\n"
    "content less one trailing newline; '-' is standard input), else from\n"
    "standard input when it is not a terminal, else from a prompt. It is never\n"
    "taken as an argument: it may hold a password.\n";

DefinitionStore OpenStore(const Arguments& arguments) {
  const StoreLocation location = arguments.store().Location();
  return DefinitionStore(location, ReadPassPhrase(arguments.store().pass_phrase));
}

// A definition that cannot be used ends the command with its problem.
Definition& Usable(Definition& definition) {
  if (!definition.usable()) throw UsageError(definition.id + ": " + definition.problem);
  return definition;
}

nlohmann::json AsJson(const Definition& definition, std::size_t index) {
  nlohmann::json entry = {{"index", index}, {"id", definition.id}};
  if (definition.usable() || definition.object) {
    entry["description"] = definition.description;
    entry["author"] = definition.author;
  }
  if (!definition.usable()) entry["error"] = definition.problem;
  return entry;
}

// After a listing: one line naming how many definitions could not be read.
int ReportBroken(const std::vector<Definition>& definitions) {
  std::size_t broken = 0;
  const Definition* first = nullptr;
  for (const Definition& definition : definitions) {
    if (definition.usable()) continue;
    if (broken++ == 0) first = &definition;
  }
  if (broken == 0) return 0;
  std::cerr << "zarvo list: " << broken << " of " << definitions.size() << " definitions cannot be read (first: "
            << first->id << ": " << first->problem << ")"
            << (broken == definitions.size() ? "; is the pass phrase right?" : "") << '\n';
  return 1;
}

int List(std::span<const std::string_view> args) {
  const Arguments arguments(args, {.flags = {"--json"}});
  DefinitionStore store = OpenStore(arguments);
  const std::vector<Definition>& definitions = store.definitions();
  if (arguments.flag("--json")) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < definitions.size(); ++i) list.push_back(AsJson(definitions[i], i));
    std::cout << nlohmann::json{{"location", store.location().Describe()}, {"definitions", list}}.dump(2) << '\n';
  } else {
    std::cout << "index\tidentifier\tdescription\tauthor\n";
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      const Definition& definition = definitions[i];
      std::cout << i << '\t' << definition.id << '\t';
      if (definition.usable()) {
        PrintEscaped(definition.description);
        std::cout << '\t';
        PrintEscaped(definition.author);
      } else {
        std::cout << "(cannot be read: ";
        PrintEscaped(definition.problem);
        std::cout << ")\t";
      }
      std::cout << '\n';
    }
  }
  FlushStdout();
  return ReportBroken(definitions);
}

int Show(std::span<const std::string_view> args) {
  const Arguments arguments(args, {.flags = {"--json", "--reveal"}, .min_operands = 1, .max_operands = 1});
  DefinitionStore store = OpenStore(arguments);
  const Definition& definition = Usable(store.Resolve(arguments.operands()[0]));
  const std::string connection_string = arguments.flag("--reveal") ? definition.connection_string
                                                                    : MaskedPasswords(definition.connection_string);
  if (arguments.flag("--json")) {
    std::cout << nlohmann::json{{"id", definition.id},
                                {"description", definition.description},
                                {"author", definition.author},
                                {"connection_string", connection_string}}
                     .dump(2)
              << '\n';
  } else {
    std::cout << "identifier:        " << definition.id << "\n"
              << "description:       " << definition.description << "\n"
              << "author:            " << definition.author << "\n"
              << "connection string: " << connection_string << "\n";
  }
  FlushStdout();
  return 0;
}

int Add(std::span<const std::string_view> args) {
  const Arguments arguments(args, {.value_options = {"--description", "--author", "--connection-file"}});
  const std::string connection_string = ReadConnectionString(arguments.value("--connection-file"));
  DefinitionStore store = OpenStore(arguments);
  std::cout << store.Add("", arguments.value("--description").value_or(""), arguments.value("--author").value_or(""),
                         connection_string)
            << '\n';
  FlushStdout();
  return 0;
}

int Edit(std::span<const std::string_view> args) {
  const Arguments arguments(
      args, {.value_options = {"--description", "--author", "--connection-file"}, .min_operands = 1, .max_operands = 1});
  const auto& description = arguments.value("--description");
  const auto& author = arguments.value("--author");
  const auto& connection_file = arguments.value("--connection-file");
  std::optional<std::string> connection_string;
  if (connection_file) connection_string = ReadConnectionString(connection_file);
  DefinitionStore store = OpenStore(arguments);
  Definition& definition = Usable(store.Resolve(arguments.operands()[0]));
  if (!description && !author && !connection_string) {
    LONG result = 0;
    Check(definition.object->Edit(0, &result), definition.object.get(), IID_IOrvoConnection);
    if (result != 1) throw UsageError("cancelled: nothing changed");
    return 0;
  }
  if (description) definition.description = *description;
  if (author) definition.author = *author;
  if (connection_string) definition.connection_string = *connection_string;
  store.Save(definition);
  return 0;
}

int New(std::span<const std::string_view> args) {
  const Arguments arguments(args, {});
  DefinitionStore store = OpenStore(arguments);
  const std::string id = store.New();
  if (id.empty()) throw UsageError("cancelled: nothing added");
  std::cout << id << '\n';
  FlushStdout();
  return 0;
}

int Delete(std::span<const std::string_view> args) {
  const Arguments arguments(args, {.min_operands = 1, .max_operands = 1});
  DefinitionStore store = OpenStore(arguments);
  store.Delete(store.Resolve(arguments.operands()[0]));
  return 0;
}

// Opens the definition's database connection; closed again by the store.
void Open(Definition& definition) {
  Check(definition.object->put_Active(VARIANT_TRUE), definition.object.get(), IID_IOrvoConnection);
}

int Test(std::span<const std::string_view> args) {
  const Arguments arguments(args, {.min_operands = 1, .max_operands = 1});
  DefinitionStore store = OpenStore(arguments);
  Definition& definition = Usable(store.Resolve(arguments.operands()[0]));
  const auto start = std::chrono::steady_clock::now();
  Open(definition);
  Check(definition.object->put_Active(VARIANT_FALSE), definition.object.get(), IID_IOrvoConnection);
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  std::printf("ok: %s opened and closed in %.1f ms\n", definition.id.c_str(), elapsed.count());
  FlushStdout();
  return 0;
}

}  // namespace

int SqlThroughDefinition(std::span<const std::string_view> args) {
  const Arguments arguments(args, {.min_operands = 2, .max_operands = SIZE_MAX, .operand_name = "ID or statement"});
  DefinitionStore store = OpenStore(arguments);
  Definition& definition = Usable(store.Resolve(arguments.operands()[0]));
  Open(definition);
  for (std::string_view statement : std::span(arguments.operands()).subspan(1)) {
    ComPtr<_Recordset> rows;
    VARIANT_BOOL ran = VARIANT_FALSE;
    Check(definition.object->ExecuteSQL(Bstr(text::Utf8ToWide(statement)).get(), rows.put(), &ran),
          definition.object.get(), IID_IOrvoConnection);
    LONG state = adStateClosed;
    if (rows) Check(rows->get_State(&state), rows.get(), IID__Recordset);
    if (state == adStateOpen) PrintRows(rows.get());
  }
  FlushStdout();
  return 0;
}

void RegisterDefinitionCommands(CommandTable& table) {
  static const std::string store_help(kStoreOptionsHelp);
  static const std::string id_help =
      "ID is an identifier (braces optional, any letter case) or a description\n"
      "that names exactly one definition.\n";
  static const std::string list_help =
      "usage: zarvo list [--json] [STORE OPTIONS]\n\n"
      "Lists the stored definitions: index, identifier, description and author,\n"
      "tab-separated after a header line (escaped as 'zarvo sql' escapes rows);\n"
      "--json prints {\"location\", \"definitions\": [{\"index\", \"id\",\n"
      "\"description\", \"author\"}]} instead. Connection strings are never shown.\n"
      "A definition that cannot be loaded, or whose connection string is not\n"
      "text under this pass phrase, is listed with its problem (\"error\" in\n"
      "JSON) and the others follow; the command then ends with status 1 and one\n"
      "line on standard error.\n\n" + store_help;
  static const std::string show_help =
      "usage: zarvo show [--reveal] [--json] [STORE OPTIONS] ID\n\n"
      "Shows one definition. Password values of the connection string\n"
      "(Password=, Pwd=) are masked unless --reveal is given.\n\n" + id_help + "\n" + store_help;
  static const std::string add_help =
      "usage: zarvo add [--description TEXT] [--author TEXT] [--connection-file FILE] [STORE OPTIONS]\n\n"
      "Stores a new definition and prints its identifier.\n\n" + std::string(kConnectionSourceHelp) + "\n" +
      store_help;
  static const std::string edit_help =
      "usage: zarvo edit [--description TEXT] [--author TEXT] [--connection-file FILE] [STORE OPTIONS] ID\n\n"
      "With options, changes those fields of the definition and saves it.\n"
      "Without any, shows the connection editor dialog (a display is needed).\n\n" + id_help + "\n" +
      std::string(kConnectionSourceHelp) + "\n" + store_help;
  static const std::string new_help =
      "usage: zarvo new [STORE OPTIONS]\n\n"
      "Adds a definition through the connection editor dialog (a display is\n"
      "needed) and prints its identifier; cancelling ends with status 1.\n\n" + store_help;
  static const std::string delete_help =
      "usage: zarvo delete [STORE OPTIONS] ID\n\n"
      "Deletes a definition with its registry key. A record that cannot be\n"
      "loaded (give its identifier) is removed by its key.\n\n" + id_help + "\n" + store_help;
  static const std::string test_help =
      "usage: zarvo test [STORE OPTIONS] ID\n\n"
      "Opens and closes the definition's database connection and prints the\n"
      "time taken; a failure prints the database's message.\n\n" + id_help + "\n" + store_help;
  table.Add({"list", "list the stored definitions", list_help, &List});
  table.Add({"show", "show one stored definition", show_help, &Show});
  table.Add({"add", "store a new definition", add_help, &Add});
  table.Add({"edit", "change a stored definition", edit_help, &Edit});
  table.Add({"new", "add a definition through the editor dialog", new_help, &New});
  table.Add({"delete", "delete a stored definition", delete_help, &Delete});
  table.Add({"test", "open and close a definition's database connection", test_help, &Test});
}

}  // namespace zarvo::tool
