// Where a command finds the stored definitions and the pass phrase that
// protects them: the options every definition command shares.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pass_phrase.h"

namespace zarvo::tool {

// The key path used when neither --key nor ZARVO_KEY gives one.
inline constexpr std::string_view kDefaultKeyPath = "Software\\Orvo\\Conexiones";

// A registry location: a predefined root and a key path below it.
struct StoreLocation {
  std::uint32_t root = 0x80000001u;  // the low 32 bits of the root handle
  std::string key_path;              // UTF-8, never empty

  // "HKCU\Software\Orvo\Conexiones", for messages.
  std::string Describe() const;
};

// The shared options, as given; environment and defaults apply in Location().
struct StoreOptions {
  std::optional<std::string> root;
  std::optional<std::string> key;
  PassPhraseOptions pass_phrase;

  // --root, else ZARVO_ROOT, else HKCU; --key, else ZARVO_KEY, else
  // kDefaultKeyPath. Throws UsageError for a root other than HKCU /
  // HKEY_CURRENT_USER / HKLM / HKEY_LOCAL_MACHINE (any letter case) and for a
  // key path that is blank.
  StoreLocation Location() const;
};

// Consumes --root R, --key PATH or --password-file FILE (either form) at
// args[i], advancing i past a separate value; false for any other argument.
bool ParseStoreOption(std::span<const std::string_view> args, std::size_t& i, StoreOptions& options);

// Help text of the shared options, for every command's --help.
extern const std::string_view kStoreOptionsHelp;

}  // namespace zarvo::tool
