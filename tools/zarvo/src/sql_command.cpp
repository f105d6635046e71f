// `zarvo sql`: runs statements on a database through the registered database
// component, the way a client of the system does (ADODB.Connection created
// with CoCreateInstance, Open, Execute, then the recordset row by row).
#include <cstdlib>
#include <iostream>
#include <algorithm>
#include <optional>

#include "ado/msado15.h"
#include "automation/bstr.h"
#include "automation/errors.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "com/coapi.h"
#include "com/com_ptr.h"
#include "com/initialization.h"
#include "command.h"
#include "rows.h"
#include "text/code_page.h"

namespace zarvo::tool {
namespace {

using automation::Bstr;
using automation::Check;
using automation::Variant;
using com::ComPtr;

// The statements are views into the command's arguments and live only as long as they do.
struct SqlOptions {
  std::optional<std::string> connection_file;
  std::vector<std::string_view> statements;
};

SqlOptions ParseSqlOptions(std::span<const std::string_view> args) {
  SqlOptions options;
  bool options_end = false;  // after "--" everything is a statement, even "-- a comment"
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!options_end && args[i] == "--") {
      options_end = true;
    } else if (!options_end && TakeValueOption(args, i, "--connection-file", options.connection_file)) {
      continue;
    } else if (!options_end && args[i].starts_with("--")) {
      throw BadUsage("unknown option '" + std::string(args[i]) + "' (put statements after '--')");
    } else {
      options.statements.push_back(args[i]);
    }
  }
  // At least one statement is required, whether or not "--" was given.
  if (options.statements.empty()) throw BadUsage("no statement given");
  return options;
}

// The connection string may hold a password, so it never comes from the
// command line, where every user of the machine can read it.
std::string ConnectionString(const SqlOptions& options) {
  if (options.connection_file) return ReadSecretFile(*options.connection_file, "connection file");
  // An empty variable counts as unset here and ends in the error below.
  if (const char* text = std::getenv("ZARVO_CONNECTION_STRING"); text != nullptr && *text != '\0') return text;
  throw UsageError("no connection string: give --connection-file FILE or set ZARVO_CONNECTION_STRING");
}

ComPtr<_Connection> CreateConnection() {
  ComPtr<_Connection> connection;
  HRESULT hr = CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection,
                                connection.put_void());
  // An unregistered class gets a message saying how to register it; every other failure goes
  // through Check.
  if (hr == REGDB_E_CLASSNOTREG)
    throw UsageError("the database component is not registered (register it with: regsvr libzado.so)");
  Check(hr);
  return connection;
}

}  // namespace

// Tab-separated text that reads back unambiguously: \N for NULL; backslash,
// tab, newline and carriage return escaped.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

void PrintEscaped(std::string_view text) { std::cout << Escaped(text); }

// Two hex digits per byte, high nibble first, after a \x prefix: the bytes 0x0A and 0xFF print as
// "\x0aff", and an empty array as "\x". Only the first dimension's count is read.
static std::string BytesAsHex(const SAFEARRAY* array) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(array->pvData);
  std::string out = "\\x";
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

static void PrintValue(const Variant& value) {
  // VT_EMPTY prints as NULL too, so a missing value and a NULL look the same.
  if (value.vt() == VT_NULL || value.vt() == VT_EMPTY) {
    std::cout << "\\N";
  } else if (value.vt() == (VT_ARRAY | VT_UI1)) {
    std::cout << BytesAsHex(value.get().parray);
  } else {
    // Every other type is converted to text by ChangeType, then to UTF-8, then escaped so tabs and
    // newlines inside a value cannot break the row.
    Variant text = value.ChangeType(VT_BSTR);
    PrintEscaped(text::WideToUtf8({text.get().bstrVal, SysStringLen(text.get().bstrVal)}));
  }
}

void PrintRows(_Recordset* rows) {
  ComPtr<Fields> fields;
  Check(rows->get_Fields(fields.put()), rows, IID__Recordset);
  LONG count = 0;
  Check(fields->get_Count(&count), fields.get(), IID_Fields);
  // The Field objects are fetched once, for the header line, and reused for every row.
  std::vector<ComPtr<Field>> columns(static_cast<std::size_t>(count));
  for (LONG i = 0; i < count; ++i) {
    Check(fields->get_Item(Variant(i).get(), columns[static_cast<std::size_t>(i)].put()), fields.get(), IID_Fields);
    Bstr name;
    Check(columns[static_cast<std::size_t>(i)]->get_Name(name.put()), columns[static_cast<std::size_t>(i)].get(), IID_Field);
    if (i > 0) std::cout << '\t';
    PrintEscaped(text::WideToUtf8(name.view()));
  }
  std::cout << '\n';
  for (;;) {
    VARIANT_BOOL at_end = VARIANT_TRUE;
    Check(rows->get_EOF(&at_end), rows, IID__Recordset);
    // Any value other than VARIANT_FALSE ends the loop, so a recordset already at its end prints
    // only the header line.
    if (at_end != VARIANT_FALSE) break;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      Variant value;
      Check(columns[i]->get_Value(value.put()), columns[i].get(), IID_Field);
      if (i > 0) std::cout << '\t';
      PrintValue(value);
    }
    std::cout << '\n';
    Check(rows->MoveNext(), rows, IID__Recordset);
  }
}

namespace {

void RunStatement(_Connection* connection, std::string_view statement) {
  Bstr command(text::Utf8ToWide(statement));
  Variant affected;
  ComPtr<_Recordset> rows;
  Check(connection->Execute(command.get(), affected.put(), adCmdText, rows.put()), connection, IID__Connection);
  LONG state = adStateClosed;
  // A statement without rows may give no recordset or a closed one; state then stays adStateClosed
  // and no rows are printed.
  if (rows) Check(rows->get_State(&state), rows.get(), IID__Recordset);
  if (state == adStateOpen) {
    PrintRows(rows.get());
  } else if (affected.vt() != VT_EMPTY && affected.ChangeType(VT_I4).get().lVal >= 0) {
    std::cerr << affected.ChangeType(VT_I4).get().lVal << " rows affected\n";
  }
}

// A stored definition is meant unless a connection string is given (an
// empty ZARVO_CONNECTION_STRING still means "none given", and says so).
bool NamesStoredDefinition(std::span<const std::string_view> args) {
  // Every argument is scanned; "--" itself never matches, and either form of the option does.
  const bool file_given = std::ranges::any_of(args, [](std::string_view arg) {
    return arg == "--" ? false : arg.starts_with("--connection-file");
  });
  // A variable set even to an empty string counts as given: ZARVO_CONNECTION_STRING="" leads to
  // ParseSqlOptions and then ConnectionString, which refuses it with its own message rather than
  // looking up a stored definition.
  return !file_given && std::getenv("ZARVO_CONNECTION_STRING") == nullptr;
}

int Sql(std::span<const std::string_view> args) {
  if (NamesStoredDefinition(args)) return SqlThroughDefinition(args);
  const SqlOptions options = ParseSqlOptions(args);
  const std::string connection_string = ConnectionString(options);
  // COM is set up only after the options and the connection string have been read, and it is
  // declared before the connection, so the connection is released before COM is shut down.
  com::ThreadInitialization com;
  ComPtr<_Connection> connection = CreateConnection();
  Bstr text(text::Utf8ToWide(connection_string));
  Check(connection->Open(text.get(), nullptr, nullptr, adOptionUnspecified), connection.get(), IID__Connection);
  // The first statement that fails throws out of the loop, so the later statements do not run and
  // Close is not called.
  for (std::string_view statement : options.statements) RunStatement(connection.get(), statement);
  Check(connection->Close(), connection.get(), IID__Connection);
  FlushStdout();
  return 0;
}

}  // namespace

// The help text states the rules that ParseSqlOptions and NamesStoredDefinition apply.
void RegisterSqlCommands(CommandTable& table) {
  table.Add({"sql", "run SQL statements on a database and print their rows",
             "usage: zarvo sql [--connection-file FILE] [--] STATEMENT...\n"
             "       zarvo sql [STORE OPTIONS] ID [--] STATEMENT...\n\n"
             "With a stored definition (when neither --connection-file nor\n"
             "ZARVO_CONNECTION_STRING is given), ID names it as 'zarvo show' does, and\n"
             "the statements run through its Active and ExecuteSQL; rows print as\n"
             "below (the count of rows other statements affect is not reported\n"
             "there). See 'zarvo list --help' for the store options.\n\n"
             "Opens the connection string (read from --connection-file FILE, its\n"
             "whole content less one trailing newline, else from the environment\n"
             "variable ZARVO_CONNECTION_STRING; never from an argument, as it may\n"
             "hold a password) with the registered database component and runs each\n"
             "STATEMENT in turn. A statement that returns rows prints them as\n"
             "tab-separated lines after a line of column names: \\N is NULL, and\n"
             "backslash, tab, newline and carriage return are escaped as \\\\, \\t,\n"
             "\\n and \\r. Other statements print the rows they affected on standard\n"
             "error. The first failing statement ends the command with the\n"
             "database's message.\n\n"
             "Example:\n"
             "  ZARVO_CONNECTION_STRING='Provider=SQLite;Data Source=app.db' \\\n"
             "    zarvo sql 'CREATE TABLE t (id INTEGER, name TEXT)' \"INSERT INTO t VALUES (1, 'a')\" 'SELECT * FROM t'\n",
             &Sql});
}

}  // namespace zarvo::tool
