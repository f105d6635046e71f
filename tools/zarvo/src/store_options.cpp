/*
 * Turns the shared store options into a registry location: an option given on the command line
 * wins, then the environment, then the default. Root names match HKCU or HKLM in their short or
 * long form and in any letter case. ParseStoreOption lets a command offer each argument to the
 * root, key and pass-phrase parsers in turn.
 */
#include "store_options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "command.h"

namespace zarvo::tool {
namespace {

struct RootName {
  std::string_view short_name;
  std::string_view long_name;
  std::uint32_t value;
};
constexpr RootName kRoots[] = {{"HKCU", "HKEY_CURRENT_USER", 0x80000001u},
                               {"HKLM", "HKEY_LOCAL_MACHINE", 0x80000002u}};

// ranges::equal also compares lengths, so "hkcu" matches "HKCU" but "HKC" does not.
bool SameLetters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) ==
                                                               std::toupper(static_cast<unsigned char>(y)); });
}

std::uint32_t RootValue(std::string_view name) {
  for (const RootName& root : kRoots)
    if (SameLetters(name, root.short_name) || SameLetters(name, root.long_name)) return root.value;
  throw UsageError("unknown root '" + std::string(name) + "' (HKCU or HKLM)");
}

std::optional<std::string> FromEnvironment(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

}  // namespace

const std::string_view kStoreOptionsHelp =
    "Where the definitions live: --root HKCU|HKLM (else ZARVO_ROOT, else HKCU)\n"
    "and --key PATH (else ZARVO_KEY, else Software\\Orvo\\Conexiones). The pass\n"
    "phrase of the definitions comes from --password-file FILE, else from\n"
    "ZARVO_PASSWORD, else from a prompt on the terminal; never from an argument.\n";

std::string StoreLocation::Describe() const {
  for (const RootName& name : kRoots)
    if (name.value == root) return std::string(name.short_name) + "\\" + key_path;
  // A root outside the table is shown only as its key path.
  return key_path;
}

StoreLocation StoreOptions::Location() const {
  StoreLocation location;
  // With neither --root nor ZARVO_ROOT the root keeps its HKCU default; a ZARVO_ROOT that is set
  // but empty reaches RootValue and is refused as an unknown root.
  if (const auto name = root ? root : FromEnvironment("ZARVO_ROOT")) location.root = RootValue(*name);
  location.key_path = key ? *key : FromEnvironment("ZARVO_KEY").value_or(std::string(kDefaultKeyPath));
  // Every character at or below the space counts as blank, and an empty path is blank as well, so
  // "" and "  " both throw.
  const bool blank = std::ranges::all_of(location.key_path, [](char c) { return static_cast<unsigned char>(c) <= 32; });
  if (blank) throw UsageError("the key path is empty");
  return location;
}

bool ParseStoreOption(std::span<const std::string_view> args, std::size_t& i, StoreOptions& options) {
  return TakeValueOption(args, i, "--root", options.root) || TakeValueOption(args, i, "--key", options.key) ||
         ParsePassPhraseOption(args, i, options.pass_phrase);
}

}  // namespace zarvo::tool
