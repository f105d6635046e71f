// `RegistryStore`: the one registry object through which connection records
// are read, written, listed and deleted.
//
// All names, paths and values are 8-bit text in the ANSI code page; callers
// convert from their wide strings first. Every key is opened and created
// with KEY_ALL_ACCESS. One store serves one operation: make it, use it, let
// it go (the destructor closes the current key, also when a failure passes).
// Lazy writing: closing a key does not flush it; every write is durable when
// its call returns.
//
// Only ReadText and WriteText raise; OpenPath and DeleteTree answer false,
// and ListSubkeys an empty list, when the registry refuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/exception.h"
#include "registry/unique_key.h"

namespace zarvo::platform {

// A value that cannot be read or written. Messages: "Invalid data type for
// '%s'", "Failed to get data for '%s'", "Failed to set data for '%s'", the
// value name (as UTF-8) in place of %s.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class RegistryStore {
 public:
  // Starts at HKEY_CURRENT_USER with no current key.
  RegistryStore() = default;
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // Makes the predefined root named by `root` (the low 32 bits of its handle,
  // e.g. 0x80000001) the root; when it differs from the present one, the
  // current key is closed first. A value that names no root is kept: every
  // open then fails.
  void SelectRoot(std::uint32_t root);

  // Opens `path` and makes it the current key. A path starting with "\" is
  // taken from the root (that one "\" removed); any other from the current
  // key when one is open, else from the root. With `create` and a non-empty
  // path, missing keys along the path are created. On success the previous
  // current key is closed and current_path() becomes the old path + "\" +
  // `path` (relative open) or `path`; on failure answers false and changes
  // nothing.
  bool OpenPath(std::string_view path, bool create);

  // The string (REG_SZ or REG_EXPAND_SZ) value `name` of the current key, up
  // to its first NUL byte. A missing value or one of size 0 reads as "".
  // Raises ERegistryException: "Invalid data type for '%s'" for another type,
  // "Failed to get data for '%s'" when the read fails.
  // REQUIRES: a current key (else the read fails).
  std::string ReadText(std::string_view name);

  // Stores `text` as the REG_SZ value `name` of the current key (its bytes
  // and one terminating NUL). Raises ERegistryException "Failed to set data
  // for '%s'" when the registry refuses.
  void WriteText(std::string_view name, std::string_view text);

  // The names of the current key's subkeys in the registry's enumeration
  // order; empty when the key's information cannot be read. Keys deleted by
  // someone else while listing end the list early; none is ever made up.
  std::vector<std::string> ListSubkeys();

  // Deletes the key at `path` (path rules of OpenPath) with everything below
  // it, the subkeys first, last enumeration index first. The current key and
  // path are as before afterwards. True when the key itself was deleted.
  bool DeleteTree(std::string_view path);

  // Closes the current key, if any, and clears the current path.
  void ClosePath();

  const std::string& current_path() const noexcept { return current_path_; }
  bool has_current_key() const noexcept { return static_cast<bool>(current_); }

 private:
  // Where `path` starts (root or current key) and what remains of it.
  struct Start {
    HKEY base;
    std::string_view relative;
    bool from_root;
  };
  Start Resolve(std::string_view path) const;
  registry::UniqueKey Open(HKEY base, std::string_view relative, bool create) const;

  HKEY root_ = HKEY_CURRENT_USER;
  registry::UniqueKey current_;
  std::string current_path_;
};

}  // namespace zarvo::platform
