// connections_client: runs one SQL statement through a stored connection
// definition, twice: once through the interfaces' vtables (the generated
// declarations of ZarvoConnections_TLB.h) and once late-bound, by member
// names through IDispatch, the way a script would.
//
//   connections_client KEY DESCRIPTION STATEMENT
//
// KEY is the registry key path (under HKEY_CURRENT_USER) that holds the
// definitions; DESCRIPTION names the one to use. The pass phrase comes from
// ZARVO_PASSWORD. When ZARVO_CONNECTION_STRING is set and no definition has
// that description yet, one is stored first (the connection string may hold
// a password, so it never comes from the command line).
//
// Needs the server libraries registered (regsvr libZarvoConnections.so, and
// libzado.so for the database component).
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ZarvoConnections_TLB.h"
#include "automation/bstr.h"
#include "automation/errors.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "com/coapi.h"
#include "com/com_ptr.h"
#include "com/initialization.h"
#include "text/code_page.h"

namespace {

using zarvo::automation::Bstr;
using zarvo::automation::Check;
using zarvo::automation::Variant;
using zarvo::com::ComPtr;

constexpr LONG kCurrentUser = static_cast<LONG>(0x80000001u);  // HKEY_CURRENT_USER as the RootKey value

struct Request {
  std::u16string key;
  std::u16string description;
  std::u16string statement;
  std::u16string pass_phrase;
};

// Runs `action` when the scope ends, however it ends.
template <typename Action>
class OnExit {
 public:
  explicit OnExit(Action action) : action_(std::move(action)) {}
  ~OnExit() { action_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  Action action_;
};

std::u16string Wide(const std::string& text) { return zarvo::text::Utf8ToWide(text); }
std::string Utf8(std::u16string_view text) { return zarvo::text::WideToUtf8(text); }

std::string TextOf(const VARIANT& value) {
  if (value.vt == VT_NULL || value.vt == VT_EMPTY) return "NULL";
  Variant text = Variant(value).ChangeType(VT_BSTR);
  return Utf8({text.get().bstrVal, SysStringLen(text.get().bstrVal)});
}

// ------------------------------------------------------------ through vtables

ComPtr<IOrvoConnection> CreateDefinition(const Request& request, const std::string& connection_string) {
  ComPtr<IOrvoConnection> definition;
  Check(CoCreateInstance(CLSID_OrvoConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvoConnection,
                         definition.put_void()));
  Check(definition->put_RootKey(Variant(kCurrentUser).get()), definition.get(), IID_IOrvoConnection);
  Check(definition->put_RegistryKey(Bstr(request.key).get()), definition.get(), IID_IOrvoConnection);
  Check(definition->put_Password(Bstr(request.pass_phrase).get()), definition.get(), IID_IOrvoConnection);
  Check(definition->put_Description(Bstr(request.description).get()), definition.get(), IID_IOrvoConnection);
  Check(definition->put_Author(Bstr(u"connections_client").get()), definition.get(), IID_IOrvoConnection);
  Check(definition->put_ConnectionString(Bstr(Wide(connection_string)).get()), definition.get(),
        IID_IOrvoConnection);
  VARIANT_BOOL saved = VARIANT_FALSE;
  Check(definition->Save(&saved), definition.get(), IID_IOrvoConnection);
  if (saved == VARIANT_FALSE) throw std::runtime_error("the definition was not saved");
  return definition;
}

// A manager pointed at the request's key, with its pass phrase. Activate
// it only with a Deactivation in scope: an active manager's definitions hold
// references back to it, so one released while active is never freed. Its
// open definitions close first (their Deactivation made later, so run
// earlier): with a connection open, deactivation asks the user, and without
// a display the answer is no.
ComPtr<IOrvoConnections> CreateManager(const Request& request) {
  ComPtr<IOrvoConnections> manager;
  Check(CoCreateInstance(CLSID_OrvoConnections, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvoConnections,
                         manager.put_void()));
  Check(manager->put_RootKey(Variant(kCurrentUser).get()), manager.get(), IID_IOrvoConnections);
  Check(manager->put_RegistryKey(Bstr(request.key).get()), manager.get(), IID_IOrvoConnections);
  Check(manager->put_Password(Bstr(request.pass_phrase).get()), manager.get(), IID_IOrvoConnections);
  return manager;
}

// On every way out, sets `object`'s Active to false through its vtable.
template <typename Interface>
auto Deactivation(Interface* object) {
  return OnExit([object] { object->put_Active(VARIANT_FALSE); });
}

// The manager's definition whose Description is `description`; null if none.
ComPtr<IOrvoConnection> FindByDescription(IOrvoConnections* manager, std::u16string_view description) {
  LONG count = 0;
  Check(manager->get_Count(&count), manager, IID_IOrvoConnections);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IOrvoConnection> definition;
    Check(manager->get_Items(i, definition.put()), manager, IID_IOrvoConnections);
    Bstr text;
    Check(definition->get_Description(text.put()), definition.get(), IID_IOrvoConnection);
    if (text.view() == description) return definition;
  }
  return {};
}

void PrintRows(_Recordset* rows) {
  ComPtr<Fields> fields;
  Check(rows->get_Fields(fields.put()), rows, IID__Recordset);
  LONG count = 0;
  Check(fields->get_Count(&count), fields.get(), IID_Fields);
  for (;;) {
    VARIANT_BOOL at_end = VARIANT_TRUE;
    Check(rows->get_EOF(&at_end), rows, IID__Recordset);
    if (at_end != VARIANT_FALSE) break;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<Field> field;
      Check(fields->get_Item(Variant(i).get(), field.put()), fields.get(), IID_Fields);
      Variant value;
      Check(field->get_Value(value.put()), field.get(), IID_Field);
      std::cout << (i > 0 ? "\t" : "") << TextOf(value.get());
    }
    std::cout << '\n';
    Check(rows->MoveNext(), rows, IID__Recordset);
  }
}

void QueryThroughVtables(const Request& request) {
  const ComPtr<IOrvoConnections> manager = CreateManager(request);
  const auto deactivation = Deactivation(manager.get());
  Check(manager->put_Active(VARIANT_TRUE), manager.get(), IID_IOrvoConnections);
  ComPtr<IOrvoConnection> definition = FindByDescription(manager.get(), request.description);
  if (!definition) throw std::runtime_error("no definition is described as '" + Utf8(request.description) + "'");
  const auto close = Deactivation(definition.get());
  Check(definition->put_Active(VARIANT_TRUE), definition.get(), IID_IOrvoConnection);
  ComPtr<_Recordset> rows;
  // The answer says whether the statement returned rows (an open recordset).
  VARIANT_BOOL has_rows = VARIANT_FALSE;
  Check(definition->ExecuteSQL(Bstr(request.statement).get(), rows.put(), &has_rows), definition.get(),
        IID_IOrvoConnection);
  if (has_rows != VARIANT_FALSE) PrintRows(rows.get());
}

// ------------------------------------------------------------------ late-bound

// Calls `name` on `object` with `arguments` (first argument first), the way a
// script does: the member's DISPID by name, then Invoke.
Variant Call(IDispatch* object, const char16_t* name, WORD flags, std::vector<Variant> arguments = {}) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  Check(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
  std::vector<VARIANT> reversed;
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) reversed.push_back(it->get());
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put_id;
    params.cNamedArgs = 1;
  }
  Variant result;
  EXCEPINFO exception{};
  UINT argument_error = 0;
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, result.put(), &exception, &argument_error);
  const Bstr description = zarvo::automation::AdoptBstr(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrHelpFile);
  if (hr == DISP_E_EXCEPTION) throw std::runtime_error(Utf8(name) + ": " + Utf8(description.view()));
  Check(hr);
  return result;
}

// As Deactivation, by name.
auto DeactivationByName(IDispatch* object) {
  return OnExit([object] {
    try {
      Call(object, u"Active", DISPATCH_PROPERTYPUT, {Variant(false)});
    } catch (const std::exception&) {
      // Leaving anyway; the failure that brought us here is the one to report.
    }
  });
}

ComPtr<IDispatch> DispatchOf(const Variant& value) {
  if (value.vt() != VT_DISPATCH || value.get().pdispVal == nullptr) throw std::runtime_error("no object returned");
  return ComPtr<IDispatch>(value.get().pdispVal);
}

ComPtr<_Recordset> RecordsetOf(const Variant& value) {
  if ((value.vt() != VT_DISPATCH && value.vt() != VT_UNKNOWN) || value.get().punkVal == nullptr)
    throw std::runtime_error("no recordset returned");
  ComPtr<_Recordset> recordset;
  Check(value.get().punkVal->QueryInterface(IID__Recordset, recordset.put_void()));
  return recordset;
}

void QueryLateBound(const Request& request) {
  CLSID clsid{};
  Check(CLSIDFromProgID(u"ZarvoConnections.OrvoConnections", &clsid));
  ComPtr<IDispatch> manager;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, manager.put_void()));
  Call(manager.get(), u"RootKey", DISPATCH_PROPERTYPUT, {Variant(kCurrentUser)});
  Call(manager.get(), u"RegistryKey", DISPATCH_PROPERTYPUT, {Variant(request.key)});
  Call(manager.get(), u"Password", DISPATCH_PROPERTYPUT, {Variant(request.pass_phrase)});
  const auto deactivation = DeactivationByName(manager.get());
  Call(manager.get(), u"Active", DISPATCH_PROPERTYPUT, {Variant(true)});

  ComPtr<IDispatch> definition;
  const LONG count = Call(manager.get(), u"Count", DISPATCH_PROPERTYGET).ChangeType(VT_I4).get().lVal;
  for (LONG i = 0; i < count && !definition; ++i) {
    ComPtr<IDispatch> item = DispatchOf(Call(manager.get(), u"Items", DISPATCH_PROPERTYGET, {Variant(i)}));
    if (TextOf(Call(item.get(), u"Description", DISPATCH_PROPERTYGET).get()) == Utf8(request.description))
      definition = item;
  }
  if (!definition) throw std::runtime_error("no definition is described as '" + Utf8(request.description) + "'");

  const auto close = DeactivationByName(definition.get());
  Call(definition.get(), u"Active", DISPATCH_PROPERTYPUT, {Variant(true)});
  // The recordset argument is in/out: a script passes a reference to an
  // empty variable and finds the rows in it afterwards.
  Variant rows;
  Variant rows_reference;
  VARIANT* reference = rows_reference.put();
  reference->vt = VT_BYREF | VT_VARIANT;
  reference->pvarVal = rows.ptr();
  const Variant has_rows =
      Call(definition.get(), u"ExecuteSQL", DISPATCH_METHOD, {Variant(request.statement), rows_reference});
  if (has_rows.ChangeType(VT_BOOL).get().boolVal != VARIANT_FALSE) PrintRows(RecordsetOf(rows).get());
}

// -------------------------------------------------------------------- main

Request ReadRequest(char** argv) {
  const char* pass_phrase = std::getenv("ZARVO_PASSWORD");
  if (pass_phrase == nullptr) throw std::runtime_error("set ZARVO_PASSWORD to the definitions' pass phrase");
  return {Wide(argv[1]), Wide(argv[2]), Wide(argv[3]), Wide(pass_phrase)};
}

void StoreDefinitionIfAsked(const Request& request) {
  const char* connection_string = std::getenv("ZARVO_CONNECTION_STRING");
  if (connection_string == nullptr || *connection_string == '\0') return;
  {
    const ComPtr<IOrvoConnections> manager = CreateManager(request);
    const auto deactivation = Deactivation(manager.get());
    Check(manager->put_Active(VARIANT_TRUE), manager.get(), IID_IOrvoConnections);
    if (FindByDescription(manager.get(), request.description)) return;
  }
  CreateDefinition(request, connection_string);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: connections_client KEY DESCRIPTION STATEMENT (pass phrase in ZARVO_PASSWORD)\n";
    return 2;
  }
  try {
    const Request request = ReadRequest(argv);
    zarvo::com::ThreadInitialization com;
    StoreDefinitionIfAsked(request);
    std::cout << "-- through the vtable\n";
    QueryThroughVtables(request);
    std::cout << "-- late-bound\n";
    QueryLateBound(request);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "connections_client: " << error.what() << '\n';
    return 1;
  }
}
