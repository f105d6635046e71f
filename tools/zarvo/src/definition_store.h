// The stored definitions under one registry location, reached the way any
// client reaches them: a manager (ZarvoConnections.OrvoConnections) activated
// over the location, and OrvoConnection objects for what it cannot load.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarvoConnections_TLB.h"
#include "com/com_ptr.h"
#include "com/initialization.h"
#include "registry/registry.h"
#include "store_options.h"

namespace zarvo::tool {

// One stored definition as the commands see it.
struct Definition {
  std::string id;  // the record's key name, UTF-8
  std::string description;
  std::string author;
  // Plain, UTF-8. Only meaningful when usable(): commands never print one
  // that did not decrypt to text.
  std::string connection_string;
  // Why the definition cannot be used: the message of its failed load, or
  // that its connection string is not text under this pass phrase.
  std::string problem;
  // The loaded object; null when the load failed.
  com::ComPtr<IOrvoConnection> object;
  // Its index in the manager's list; -1 when it was loaded on its own
  // (after a record that stopped the manager's activation) or not at all.
  LONG manager_index = -1;

  bool usable() const { return problem.empty(); }
};

// The message of a definition whose connection string came out of decryption
// as something that is not text.
inline constexpr std::string_view kUnreadableMessage = "unreadable with this pass phrase";

class DefinitionStore {
 public:
  // Initialises the thread, activates a manager over `location` with
  // `pass_phrase` and loads every definition: a record that fails to load is
  // kept with its problem, and the records after it are loaded one by one,
  // so no broken record hides the others. Throws for a failure that is not
  // one record's (the server not registered, the location unusable).
  DefinitionStore(const StoreLocation& location, std::string_view pass_phrase);
  // Closes every database connection the commands opened and deactivates the
  // manager, so that every object is released.
  ~DefinitionStore();
  DefinitionStore(const DefinitionStore&) = delete;
  DefinitionStore& operator=(const DefinitionStore&) = delete;

  const std::vector<Definition>& definitions() const { return definitions_; }
  const StoreLocation& location() const { return location_; }

  // The definition `name` names: an identifier (braces optional, any letter
  // case), else a description naming exactly one. Throws UsageError for an
  // unknown or ambiguous name, listing what matched.
  Definition& Resolve(std::string_view name);
  // The definition with identifier `id` (braces optional, any case), or null.
  Definition* FindById(std::string_view id);

  // Stores a new definition through a fresh OrvoConnection placed at the
  // location (`id` empty: the object's own fresh identifier); answers its
  // identifier. Throws when Save fails.
  std::string Add(std::string_view id, std::string_view description, std::string_view author,
                  std::string_view connection_string);
  // Writes the definition's current fields back through its object.
  // REQUIRES: definition.object.
  void Save(Definition& definition);
  // The manager's New with its dialog; answers the new identifier, or ""
  // when the dialog was cancelled.
  std::string New();
  // Removes the definition: the manager's Delete for an entry of its list,
  // else (a record it could not load, or loaded on its own) the record's
  // key by its identifier. Throws when the key stays.
  void Delete(Definition& definition);
  // Removes the record `id` by its key, as `reg delete` would. Throws when it
  // cannot be removed; a missing key is no failure.
  void RemoveRecordKey(std::string_view id);

 private:
  void LoadAll();
  // Closes what the commands opened, empties the list and deactivates the
  // manager: every object is released.
  void Release() noexcept;
  void LoadOnItsOwn(const std::string& id);
  Definition Describe(com::ComPtr<IOrvoConnection> object, LONG manager_index);
  com::ComPtr<IOrvoConnection> PlacedConnection();

  com::ThreadInitialization com_;
  StoreLocation location_;
  std::u16string pass_phrase_;
  com::ComPtr<IOrvoConnections> manager_;
  std::optional<CLSID> connection_class_;
  std::vector<Definition> definitions_;
};

// Why the thread's last registry call failed with `status`, for a message:
// the registry's own explanation where it has one (a mount, the mount
// table), which says more than the platform's sentence for the code.
// REQUIRES: no other registry call since (each one forgets the explanation).
std::string RegistryMessage(LSTATUS status);

// The subkey names under `location`, in the registry's order; empty when the
// key path does not exist.
std::vector<std::string> ListRecordNames(const StoreLocation& location);

}  // namespace zarvo::tool
