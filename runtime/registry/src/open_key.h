// Open keys and the handle table.
//
// An OpenKey is what a handle names: the key's place in one hive (or, under
// HKEY_CLASSES_ROOT, in up to two hives, the user's first) plus the access
// the caller asked for. Predefined roots are resolved to a fresh OpenKey on
// every call, so they follow the registry location of the moment.
//
// Handles are numbers that are never reused, looked up in a process-wide
// table; a closed or made-up handle is not found (ERROR_INVALID_HANDLE).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/types.h"
#include "hive.h"
#include "hive_files.h"

struct HKEY__;

namespace zarvo::registry {

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users };

struct KeyPart {
  std::shared_ptr<Hive> hive;
  KeyId id;
};

class ChangeWatches;

struct OpenKey {
  Root root;
  // Empty for HKEY_USERS, for a machine hive that does not exist, and for a
  // classes key present in neither hive (only its root can be so). Read it
  // through Parts(): a classes key gains a part when a write creates it in
  // the other hive.
  std::vector<KeyPart> parts;
  mutable std::mutex parts_mutex;
  // Under HKEY_CLASSES_ROOT: the path below it, to create keys in the hive
  // that takes writes. Empty elsewhere.
  std::vector<std::u16string> classes_path;
  REGSAM access = 0;
  bool is_root = false;
  // Outside mounts (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE): the folded path
  // below the root, components joined by '\', and their number, to tell
  // when a walk from here reaches a mount. Inside a mount: `mounted`.
  std::u16string folded_path;
  std::size_t depth = 0;
  bool mounted = false;
  // Guarded by the mutex below: where the listings of a key in one hive
  // stand (see EnumCursor).
  std::mutex cursor_mutex;
  EnumCursor key_cursor;
  EnumCursor value_cursor;
  // A key spanning two hives enumerates a merged list, kept while neither
  // hive changes.
  struct MergedList {
    std::vector<std::uint64_t> versions;
    std::vector<std::u16string> names;
  };
  MergedList merged_subkeys;
  MergedList merged_values;
  // Asynchronous change watches started on this handle; stopped (without
  // signalling) when the handle goes.
  std::unique_ptr<ChangeWatches> watches;

  OpenKey();
  ~OpenKey();
};

using OpenKeyPtr = std::shared_ptr<OpenKey>;

// The open key `handle` names (a predefined root in either form, or a handle
// from the table). Raises ERROR_INVALID_HANDLE.
OpenKeyPtr Resolve(HKEY__* handle);
// True for the predefined roots, in either form.
bool IsPredefinedHandle(HKEY__* handle);
// Enters `key` in the table and returns its new handle.
HKEY__* Publish(OpenKeyPtr key);
// Removes a handle; false when it was not in the table. Predefined roots
// answer true and stay.
bool Unpublish(HKEY__* handle);

// Raises ERROR_ACCESS_DENIED unless `key` was opened with all of `rights`.
void RequireAccess(const OpenKey& key, REGSAM rights);

// Opens `parts` below `base`; raises ERROR_FILE_NOT_FOUND / ERROR_KEY_DELETED.
// A path that reaches a mount continues in the mount's hive from its root.
OpenKeyPtr OpenSubkey(const OpenKey& base, const std::vector<std::u16string_view>& parts, REGSAM access);
// Creates what is missing of `parts` below `base` and opens it.
OpenKeyPtr CreateSubkey(const OpenKey& base, const std::vector<std::u16string_view>& parts, REGSAM access,
                        bool* created);

// A copy of key.parts, taken under its lock.
std::vector<KeyPart> Parts(const OpenKey& key);

// The parts of `key` that still exist; raises ERROR_KEY_DELETED when none does
// (a root with no parts is never deleted).
std::vector<KeyPart> LiveParts(const OpenKey& key);

// The hive and key that take writes for `key`, creating the key in that hive
// under HKEY_CLASSES_ROOT when only the other hive has it.
KeyPart WriteTarget(OpenKey& key);

}  // namespace zarvo::registry
