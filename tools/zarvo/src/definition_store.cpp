/*
 * Builds the tool's list of stored definitions from one registry location by activating a manager
 * object over it, and falls back to one connection object per record when activation stops at a
 * record that fails to load. Each Definition keeps its loaded object and its index in the
 * manager's list. That index decides whether Delete goes through the manager or removes the
 * registry key directly. Add and LoadOnItsOwn use PlacedConnection, so their objects point at the
 * same root, key path and pass phrase as the manager. Release must run before the manager is
 * dropped, both from the destructor and from a constructor that fails.
 */
#include "definition_store.h"

#include <algorithm>
#include <cctype>

#include "automation/bstr.h"
#include "automation/errors.h"
#include "automation/variant.h"
#include "com/coapi.h"
#include "com/system_message.h"
#include "command.h"
#include "connection_text.h"
#include "registry/failure_text.h"
#include "registry/registry.h"
#include "registry/unique_key.h"
#include "text/code_page.h"

namespace zarvo::tool {
namespace {

using automation::Bstr;
using automation::Check;
using automation::Variant;
using com::ComPtr;

// Maps the ProgID to its class identifier. The two codes that mean the class is unknown become a
// usage error carrying the registration hint; any other failure goes through Check.
CLSID ClassOf(const char16_t* prog_id) {
  CLSID clsid{};
  const HRESULT found = CLSIDFromProgID(prog_id, &clsid);
  if (found == CO_E_CLASSSTRING || found == REGDB_E_CLASSNOTREG) {
    throw UsageError("ZarvoConnections is not registered (register it with: regsvr libZarvoConnections.so)");
  }
  Check(found);
  return clsid;
}

// Creates an in-process instance of clsid and asks for Interface. A failed creation throws through
// Check, so the returned pointer is never null.
template <typename Interface>
ComPtr<Interface> Create(const CLSID& clsid) {
  ComPtr<Interface> object;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, com::IidOf<Interface>(), object.put_void()));
  return object;
}

std::string Utf8(const Bstr& text) { return text::WideToUtf8(text.view()); }

// Joins the ids of the matches for an ambiguity message: ids A and B give "A, B", and an empty
// list gives "".
std::string Joined(const std::vector<Definition*>& matches) {
  std::string text;
  for (const Definition* match : matches) text += (text.empty() ? "" : ", ") + match->id;
  return text;
}

}  // namespace

std::string RegistryMessage(LSTATUS status) {
  // Prefers the explanation the registry layer kept for its last failure. Failing that, it uses
  // the system text for the status converted to an HRESULT, and last of all "registry error N"
  // with the bare status.
  if (std::string why = registry::LastFailureText(); !why.empty()) return why;
  return com::SystemMessage(HRESULT_FROM_WIN32(status)).value_or("registry error " + std::to_string(status));
}

std::vector<std::string> ListRecordNames(const StoreLocation& location) {
  registry::UniqueKey key;
  const std::u16string path = text::Utf8ToWide(location.key_path);
  const LSTATUS opened = RegOpenKeyExW(RegRootKeyFromLong(location.root), path.c_str(), 0, KEY_READ, key.put());
  // A key path that does not exist counts as an empty location rather than an error, so a fresh
  // store lists no records.
  if (opened == ERROR_FILE_NOT_FOUND) return {};
  if (opened != ERROR_SUCCESS) throw UsageError("cannot open " + location.Describe() + ": " + RegistryMessage(opened));
  std::vector<std::string> names;
  // Enumerates subkeys by index until ERROR_NO_MORE_ITEMS. The length is reset to the buffer's 256
  // characters on every pass because RegEnumKeyExW overwrites it with the name's length. Any other
  // status throws.
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    DWORD length = 256;
    const LSTATUS status = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) throw UsageError("cannot list " + location.Describe() + ": " + RegistryMessage(status));
    // The returned length excludes the terminating null, so the view holds only the name.
    names.push_back(text::WideToUtf8({name, length}));
  }
  return names;
}

DefinitionStore::DefinitionStore(const StoreLocation& location, std::string_view pass_phrase)
    : location_(location), pass_phrase_(text::Utf8ToWide(pass_phrase)) {
  try {
    LoadAll();
  } catch (...) {
    // No destructor runs for a half-made store, and an active manager and its
    // connections hold each other.
    Release();
    throw;
  }
}

DefinitionStore::~DefinitionStore() { Release(); }

// Each connection that reports itself Active is set inactive while its Definition still holds it;
// a failed get_Active leaves that object alone. The manager is deactivated last and then released.
void DefinitionStore::Release() noexcept {
  for (Definition& definition : definitions_) {
    VARIANT_BOOL open = VARIANT_FALSE;
    if (definition.object && SUCCEEDED(definition.object->get_Active(&open)) && open != VARIANT_FALSE) {
      definition.object->put_Active(VARIANT_FALSE);
    }
  }
  definitions_.clear();
  if (manager_) manager_->put_Active(VARIANT_FALSE);
  manager_.reset();
}

void DefinitionStore::LoadAll() {
  manager_ = Create<IOrvoConnections>(ClassOf(u"ZarvoConnections.OrvoConnections"));
  Check(manager_->put_RootKey(Variant(static_cast<LONG>(location_.root)).get()), manager_.get(), IID_IOrvoConnections);
  Check(manager_->put_RegistryKey(Bstr(text::Utf8ToWide(location_.key_path)).get()), manager_.get(),
        IID_IOrvoConnections);
  Check(manager_->put_Password(Bstr(pass_phrase_).get()), manager_.get(), IID_IOrvoConnections);
  // A failed activation is not thrown yet. Its error is captured, with error info when the manager
  // supports it, so the records loaded before the failure can be kept.
  const HRESULT activated = manager_->put_Active(VARIANT_TRUE);
  std::optional<com::HResultError> failure;
  if (FAILED(activated)) {
    failure = automation::CalleeFailure(activated, automation::SupportsErrorInfo(manager_.get(), IID_IOrvoConnections));
  }
  // Count covers only the records loaded before any failure, and they keep indexes 0 to count-1 as
  // their manager_index.
  LONG count = 0;
  Check(manager_->get_Count(&count), manager_.get(), IID_IOrvoConnections);
  definitions_.reserve(static_cast<std::size_t>(count));
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IOrvoConnection> item;
    Check(manager_->get_Items(i, item.put()), manager_.get(), IID_IOrvoConnections);
    definitions_.push_back(Describe(std::move(item), i));
  }
  if (!failure) {
    // The manager reads a location it cannot open as an empty one; only the
    // registry tells an empty location from one it cannot reach (a mount
    // whose server is down).
    if (count == 0) ListRecordNames(location_);
    return;
  }
  // Activation stops at the first record that fails to load, after the ones
  // it appended: that record is the next name in the registry's order.
  const std::vector<std::string> names = ListRecordNames(location_);
  // With no registry name past the loaded ones, the failure cannot be pinned to a record, so the
  // activation error is thrown as captured. Example: count 3 with 3 names throws; count 3 with 5
  // names marks names[3] broken and loads names[4] on its own.
  if (names.size() <= static_cast<std::size_t>(count)) throw *failure;
  Definition broken;
  broken.id = names[static_cast<std::size_t>(count)];
  broken.problem = failure->message();
  definitions_.push_back(std::move(broken));
  // Each later record gets its own object, so one broken record does not stop the rest; these keep
  // manager_index -1.
  for (std::size_t i = static_cast<std::size_t>(count) + 1; i < names.size(); ++i) LoadOnItsOwn(names[i]);
}

// A record that loads is described like a manager item, but with index -1. A record that fails
// keeps only its id and the callee's error message as its problem, and its object stays null.
void DefinitionStore::LoadOnItsOwn(const std::string& id) {
  ComPtr<IOrvoConnection> object = PlacedConnection();
  Check(object->put_GUID(Bstr(text::Utf8ToWide(id)).get()), object.get(), IID_IOrvoConnection);
  const HRESULT loaded = object->Load();
  if (SUCCEEDED(loaded)) {
    definitions_.push_back(Describe(std::move(object), -1));
    return;
  }
  Definition broken;
  broken.id = id;
  broken.problem = automation::CalleeFailure(loaded, automation::SupportsErrorInfo(object.get(), IID_IOrvoConnection))
                       .message();
  definitions_.push_back(std::move(broken));
}

// Any failing property read throws. When the connection string does not look like one, it is not
// copied and the problem is set instead. usable() is then false, but the object and description
// stay available.
Definition DefinitionStore::Describe(ComPtr<IOrvoConnection> object, LONG manager_index) {
  Bstr id, description, author, connection_string;
  Check(object->get_GUID(id.put()), object.get(), IID_IOrvoConnection);
  Check(object->get_Description(description.put()), object.get(), IID_IOrvoConnection);
  Check(object->get_Author(author.put()), object.get(), IID_IOrvoConnection);
  Check(object->get_ConnectionString(connection_string.put()), object.get(), IID_IOrvoConnection);
  Definition definition;
  definition.id = Utf8(id);
  definition.description = Utf8(description);
  definition.author = Utf8(author);
  if (LooksLikeConnectionString(connection_string.view())) {
    definition.connection_string = Utf8(connection_string);
  } else {
    definition.problem = kUnreadableMessage;
  }
  definition.object = std::move(object);
  definition.manager_index = manager_index;
  return definition;
}

// Sets the same root, key path and pass phrase as the manager, so these objects read and write the
// records the manager sees.
ComPtr<IOrvoConnection> DefinitionStore::PlacedConnection() {
  // Looked up once: a store with a broken record places thousands.
  if (!connection_class_) connection_class_ = ClassOf(u"ZarvoConnections.OrvoConnection");
  ComPtr<IOrvoConnection> object = Create<IOrvoConnection>(*connection_class_);
  Check(object->put_RootKey(Variant(static_cast<LONG>(location_.root)).get()), object.get(), IID_IOrvoConnection);
  Check(object->put_RegistryKey(Bstr(text::Utf8ToWide(location_.key_path)).get()), object.get(),
        IID_IOrvoConnection);
  Check(object->put_Password(Bstr(pass_phrase_).get()), object.get(), IID_IOrvoConnection);
  return object;
}

Definition* DefinitionStore::FindById(std::string_view id) {
  // A linear scan that compares both sides through IdentifierKey, returning the first match. The
  // pointer refers into definitions_ and is invalidated when the vector reallocates or has an
  // element erased.
  const std::string wanted = IdentifierKey(id);
  for (Definition& definition : definitions_)
    if (IdentifierKey(definition.id) == wanted) return &definition;
  return nullptr;
}

Definition& DefinitionStore::Resolve(std::string_view name) {
  // An identifier match wins outright, so a description that equals some id never reaches the
  // description search.
  if (Definition* by_id = FindById(name)) return *by_id;
  std::vector<Definition*> matches;
  std::size_t unusable = 0;  // those that failed to load have no known description
  for (Definition& definition : definitions_) {
    // Unusable definitions are counted only for the hint. One that has an object, such as one with
    // an unreadable connection string, can still match by description.
    if (!definition.usable()) ++unusable;
    // The description match is exact and case-sensitive, unlike the id match. Entries without an
    // object are skipped because their description was never read.
    if (definition.object && definition.description == name) matches.push_back(&definition);
  }
  // Example: two definitions described as "Sales" fall through to the ambiguity error, which lists
  // both ids.
  if (matches.size() == 1) return *matches.front();
  if (matches.empty()) {
    const std::string hint =
        unusable == 0 ? "" : " (" + std::to_string(unusable) + " cannot be read: see 'zarvo list')";
    throw UsageError("no definition '" + std::string(name) + "' under " + location_.Describe() + hint);
  }
  throw UsageError("'" + std::string(name) + "' names " + std::to_string(matches.size()) +
                   " definitions: " + Joined(matches) + " (give an identifier)");
}

std::string DefinitionStore::Add(std::string_view id, std::string_view description, std::string_view author,
                                 std::string_view connection_string) {
  ComPtr<IOrvoConnection> object = PlacedConnection();
  if (!id.empty()) Check(object->put_GUID(Bstr(text::Utf8ToWide(id)).get()), object.get(), IID_IOrvoConnection);
  // The Definition is local and is never appended to definitions_. The id is read back after Save
  // because an empty id leaves the object to pick its own.
  Definition definition;
  definition.description = description;
  definition.author = author;
  definition.connection_string = connection_string;
  definition.object = std::move(object);
  Save(definition);
  Bstr stored_id;
  Check(definition.object->get_GUID(stored_id.put()), definition.object.get(), IID_IOrvoConnection);
  return Utf8(stored_id);
}

void DefinitionStore::Save(Definition& definition) {
  IOrvoConnection* object = definition.object.get();
  // All three fields are written before Save. A Save that succeeds as a call but reports false
  // still becomes a UsageError.
  Check(object->put_Description(Bstr(text::Utf8ToWide(definition.description)).get()), object, IID_IOrvoConnection);
  Check(object->put_Author(Bstr(text::Utf8ToWide(definition.author)).get()), object, IID_IOrvoConnection);
  Check(object->put_ConnectionString(Bstr(text::Utf8ToWide(definition.connection_string)).get()), object,
        IID_IOrvoConnection);
  VARIANT_BOOL saved = VARIANT_FALSE;
  Check(object->Save(&saved), object, IID_IOrvoConnection);
  if (saved == VARIANT_FALSE) throw UsageError("the definition was not saved");
}

std::string DefinitionStore::New() {
  VARIANT_BOOL added = VARIANT_FALSE;
  Check(manager_->New(0, &added), manager_.get(), IID_IOrvoConnections);
  // A cancelled dialog reports false and yields an empty id without touching the list.
  if (added == VARIANT_FALSE) return {};
  LONG count = 0;
  Check(manager_->get_Count(&count), manager_.get(), IID_IOrvoConnections);
  ComPtr<IOrvoConnection> item;
  // The new item is taken to be the manager's last one, so index count-1 is read back and kept as
  // its manager_index.
  Check(manager_->get_Items(count - 1, item.put()), manager_.get(), IID_IOrvoConnections);
  definitions_.push_back(Describe(std::move(item), count - 1));
  return definitions_.back().id;
}

void DefinitionStore::Delete(Definition& definition) {
  const LONG index = definition.manager_index;
  // An index of -1 means the manager never listed this definition, so only its key can be removed.
  if (index < 0) {
    RemoveRecordKey(definition.id);
  } else {
    VARIANT_BOOL deleted = VARIANT_FALSE;
    Check(manager_->Delete(index, &deleted), manager_.get(), IID_IOrvoConnections);
    if (deleted == VARIANT_FALSE) throw UsageError("the record of " + definition.id + " could not be deleted");
    // The manager's Delete shifts its later items down by one, so each stored index above the
    // deleted one is decremented to keep matching get_Items. Deleting 1 out of 0 to 3 turns 2 and
    // 3 into 1 and 2. An index of -1 is never greater, so those entries are untouched.
    for (Definition& other : definitions_)
      if (other.manager_index > index) --other.manager_index;
  }
  // Erasing by address because definition refers into definitions_; after this, that reference
  // dangles.
  std::erase_if(definitions_, [&](const Definition& other) { return &other == &definition; });
}

void DefinitionStore::RemoveRecordKey(std::string_view id) {
  registry::UniqueKey parent;
  const std::u16string path = text::Utf8ToWide(location_.key_path);
  // A missing parent key leaves ERROR_FILE_NOT_FOUND, which, like a missing record, counts as
  // nothing left to remove.
  LSTATUS status = RegOpenKeyExW(RegRootKeyFromLong(location_.root), path.c_str(), 0, KEY_ALL_ACCESS, parent.put());
  if (status == ERROR_SUCCESS) status = RegDeleteTreeW(parent.get(), text::Utf8ToWide(id).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    throw UsageError("cannot remove the record " + std::string(id) + ": " + RegistryMessage(status));
  }
}

}  // namespace zarvo::tool
