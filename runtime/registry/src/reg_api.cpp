// The Reg* entry points: argument checks, A/W conversion and the size rules
// of the platform, over OpenKey and Hive. Every entry point is noexcept and
// turns the one internal failure (RegError) into its return code.
#include <cstring>
#include <new>
#include <optional>
#include <set>

#include "change_watch.h"
#include "key_names.h"
#include "open_key.h"
#include "reg_error.h"
#include "registry/registry.h"
#include "text/code_page.h"

using namespace zarvo::registry;
using zarvo::text::AnsiToWide;
using zarvo::text::WideToAnsi;

namespace {

// Runs one entry point's body and turns every exception into a return code: a RegError gives its
// own code, an allocation failure gives ERROR_OUTOFMEMORY, and anything else gives
// ERROR_REGISTRY_IO_FAILED. Because of this, nothing is thrown out of the noexcept extern "C"
// functions below.
template <typename F>
LSTATUS Guard(F&& body) noexcept {
  // Reset before the body runs, so any failure text present after the call was set by this call.
  ClearFailureText();
  try {
    return body();
  } catch (const RegError& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_REGISTRY_IO_FAILED;
  }
}

// Text arguments as the W calls see them. A null pointer stays distinct from
// an empty string where the platform tells them apart.
struct WideArg {
  // The UTF-16 form of the argument. It stays empty when the argument was null.
  std::u16string text;
  // Defaults to true, so the `{}` that FromAnsi and FromWide return for a null pointer marks the
  // argument as absent rather than as an empty string.
  bool null = true;
};

// The A calls convert through the process's ANSI code page here once, so every core function below
// works on UTF-16 only.
WideArg FromAnsi(LPCSTR s) {
  if (!s) return {};
  return {AnsiToWide(s), false};
}

WideArg FromWide(LPCWSTR s) {
  if (!s) return {};
  return {std::u16string(s), false};
}

// Only these three types are converted between ANSI and UTF-16 by the A calls. Only these are
// checked for a missing terminator by DeliverData.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Stored string data as the A calls return it: ANSI bytes.
std::vector<std::uint8_t> ToAnsiData(const std::vector<std::uint8_t>& wide_bytes) {
  // Reads the stored bytes as UTF-16 units; an odd trailing byte is dropped by the halving (7
  // bytes give 3 units).
  std::u16string_view wide(reinterpret_cast<const char16_t*>(wide_bytes.data()), wide_bytes.size() / 2);
  std::string ansi = WideToAnsi(wide);
  return {ansi.begin(), ansi.end()};
}

// The size rules of RegQueryValueEx; `unit` is the character size of the
// calling form (1 for A, 2 for W).
LSTATUS DeliverData(DWORD type, const std::vector<std::uint8_t>& data, std::size_t unit, LPDWORD lpType,
                    LPBYTE lpData, LPDWORD lpcbData) {
  // A terminator is added only for string data that fills whole units and does not already end in
  // a zero unit.
  bool add_terminator = false;
  if (IsStringType(type) && data.size() % unit == 0) {
    // Since the size is a multiple of `unit` here, this is true only for empty data, which then
    // gets one zero unit.
    add_terminator = data.size() < unit;
    // Scans the bytes of the last unit; any nonzero byte there means the data is unterminated.
    // Example (W, unit 2): "A\0B\0" ends in the unit 'B',0, whose first byte is nonzero, so a
    // terminator is added and `needed` becomes 6.
    for (std::size_t i = data.size() - (add_terminator ? 0 : unit); !add_terminator && i < data.size(); ++i) {
      if (data[i] != 0) add_terminator = true;
    }
  }
  std::size_t needed = data.size() + (add_terminator ? unit : 0);
  if (lpType) *lpType = type;
  // Without a size pointer only the type is reported, even when lpData is given.
  if (!lpcbData) return ERROR_SUCCESS;
  // A size query with no buffer reports the size including any added terminator.
  if (!lpData) {
    *lpcbData = static_cast<DWORD>(needed);
    return ERROR_SUCCESS;
  }
  // The buffer is compared with the data alone, not with `needed`. A buffer that holds the data
  // but not the added terminator still succeeds: with 4 data bytes and *lpcbData 4, the 4 bytes
  // are copied, no terminator is written and 4 is reported.
  if (*lpcbData < data.size()) {
    *lpcbData = static_cast<DWORD>(needed);
    return ERROR_MORE_DATA;
  }
  if (!data.empty()) std::memcpy(lpData, data.data(), data.size());
  std::size_t written = data.size();
  // The terminator is written only when it fits; the reported size then includes it.
  if (add_terminator && *lpcbData >= needed) {
    std::memset(lpData + data.size(), 0, unit);
    written = needed;
  }
  *lpcbData = static_cast<DWORD>(written);
  return ERROR_SUCCESS;
}

// Copies a name and its terminator. *cch is in characters of Ch. On success it reports the length
// without the terminator; when the buffer is short it reports the length with it. Example: "Run"
// with *cch 3 gives ERROR_MORE_DATA and 4; with *cch 4 it is copied and 3 is reported.
template <typename Ch>
LSTATUS DeliverName(std::basic_string_view<Ch> name, Ch* buffer, LPDWORD cch) {
  if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
  if (*cch < name.size() + 1) {
    *cch = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = Ch{};
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// The parts of `key`. Only classes keys gain parts after opening: they are
// copied (into `copy`) under their lock; the others are read without a copy.
const std::vector<KeyPart>& PartsOf(const OpenKey& key, std::vector<KeyPart>& copy) {
  // The reference returned points either into the key or into `copy`, so the caller's `copy` must
  // outlive its use of the result.
  if (key.root != Root::ClassesRoot) return key.parts;
  copy = Parts(key);
  return copy;
}

// The one part of a key that lives in one hive (any key outside
// HKEY_CLASSES_ROOT but a root without storage), without asking whether it
// still exists: the hive's own call raises ERROR_KEY_DELETED, which saves a
// request to a mounted hive's server.
std::optional<KeyPart> SinglePart(const OpenKey& key) {
  // Under HKEY_CLASSES_ROOT, or with zero or several parts, callers fall back to LiveParts, which
  // costs the existence checks this avoids.
  if (key.root == Root::ClassesRoot || key.parts.size() != 1) return std::nullopt;
  return key.parts.front();
}

// The value's data from the first part (the user's, under
// HKEY_CLASSES_ROOT) that has it.
void FetchValue(const OpenKey& key, std::u16string_view name, ValueData* out) {
  CheckValueName(name);
  // The hives are queried with the folded name, so the lookup matches the folded form rather than
  // the caller's spelling.
  std::u16string folded = Fold(name);
  std::vector<KeyPart> copy;
  const auto& parts = PartsOf(key, copy);
  // A root with no storage behind it has no parts, so no value can be found there.
  if (parts.empty()) Fail(ERROR_FILE_NOT_FOUND);
  // Counts parts whose key is gone. Only when every part's key is gone does the caller see
  // ERROR_KEY_DELETED; one deleted part plus one that lacks the value gives ERROR_FILE_NOT_FOUND.
  std::size_t deleted = 0;
  for (auto& part : parts) {
    try {
      // Returns at the first part that has the value, so the earlier part's value hides a later
      // part's value of the same name.
      if (part.hive->QueryValue(part.id, folded, out)) return;
    } catch (const RegError& e) {
      if (e.code != ERROR_KEY_DELETED) throw;
      ++deleted;
    }
  }
  Fail(deleted == parts.size() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
}

// The names below a key that spans two hives: the user's first, then the
// machine's that the user's hive does not have.
std::vector<std::u16string> MergedNames(const OpenKey& key, bool subkeys) {
  std::vector<std::u16string> names;
  // Holds folded names, so names that fold alike appear once; the first hive's spelling is the one
  // kept.
  std::set<std::u16string> seen;
  for (auto& part : LiveParts(key)) {
    for (auto& name : subkeys ? part.hive->SubkeyNames(part.id) : part.hive->ValueNames(part.id)) {
      if (seen.insert(Fold(name)).second) names.push_back(std::move(name));
    }
  }
  return names;
}

LSTATUS OpenKeyCore(HKEY hKey, const WideArg& sub, DWORD ulOptions, REGSAM sam, PHKEY phkResult) {
  // The result is cleared before any later check, so a failure raised by Resolve or OpenSubkey
  // leaves the caller's handle null.
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  // REG_OPTION_OPEN_LINK is the only option bit accepted; any other bit is refused before the
  // handle is even resolved.
  if (ulOptions & ~static_cast<DWORD>(REG_OPTION_OPEN_LINK)) return ERROR_INVALID_PARAMETER;
  auto base = Resolve(hKey);
  // The KEY_WOW64_RES bits are removed from the requested access before the subkey is opened.
  auto key = OpenSubkey(*base, SplitPath(sub.text), sam & ~static_cast<REGSAM>(KEY_WOW64_RES));
  *phkResult = Publish(std::move(key));
  return ERROR_SUCCESS;
}

LSTATUS CreateKeyCore(HKEY hKey, const WideArg& sub, DWORD dwOptions, REGSAM sam, PHKEY phkResult,
                      LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  // Unlike opening, a null subkey is refused. An empty one opens the base key itself and reports
  // REG_OPENED_EXISTING_KEY.
  if (sub.null) return ERROR_INVALID_PARAMETER;
  constexpr DWORD kKnownOptions =
      REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK;
  // Unknown bits are refused; the known ones pass this check, and dwOptions is not passed on to
  // CreateSubkey.
  if (dwOptions & ~kKnownOptions) return ERROR_INVALID_PARAMETER;
  auto base = Resolve(hKey);
  auto parts = SplitPath(sub.text);
  // Creation is checked against the key (its hive must take writes), not
  // against the rights of the handle it starts from: a handle opened for
  // reading may create subkeys, as on the platform.
  bool created = false;
  auto key = parts.empty() ? OpenSubkey(*base, parts, sam & ~static_cast<REGSAM>(KEY_WOW64_RES))
                           : CreateSubkey(*base, parts, sam & ~static_cast<REGSAM>(KEY_WOW64_RES), &created);
  *phkResult = Publish(std::move(key));
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS QueryValueCore(HKEY hKey, const WideArg& name, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                       LPDWORD lpcbData, bool ansi) {
  // The reserved pointer must be null.
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  // A data buffer without a size to bound it is refused.
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  auto key = Resolve(hKey);
  RequireAccess(*key, KEY_QUERY_VALUE);
  // Reused for every query on this thread, so repeated queries keep its storage instead of
  // allocating a new buffer each time.
  thread_local ValueData value;
  FetchValue(*key, name.text, &value);
  // The A form returns string data as ANSI bytes, measured and terminated in single bytes.
  if (ansi && IsStringType(value.type)) return DeliverData(value.type, ToAnsiData(value.bytes), 1, lpType, lpData, lpcbData);
  // For non-string types the unit does not matter, because DeliverData checks terminators only for
  // string types.
  return DeliverData(value.type, value.bytes, ansi ? 1 : 2, lpType, lpData, lpcbData);
}

LSTATUS SetValueCore(HKEY hKey, const WideArg& name, DWORD dwType, std::span<const std::uint8_t> data) {
  auto key = Resolve(hKey);
  RequireAccess(*key, KEY_SET_VALUE);
  CheckValueName(name.text);
  // A write goes to one part only, the one WriteTarget picks, even for a key that spans two hives.
  KeyPart target = WriteTarget(*key);
  // The name is passed as given, unlike queries and deletions, which fold it first.
  target.hive->SetValue(target.id, name.text, dwType, data);
  return ERROR_SUCCESS;
}

LSTATUS DeleteValueCore(HKEY hKey, const WideArg& name) {
  auto key = Resolve(hKey);
  RequireAccess(*key, KEY_SET_VALUE);
  CheckValueName(name.text);
  std::u16string folded = Fold(name.text);
  ValueData ignored;
  if (auto only = SinglePart(*key)) {
    // The hive tells a missing value and a deleted key apart itself: one
    // request where the hive is a server's. A read-only hive still answers
    // "no such value" before "denied", as below.
    if (!only->hive->writable()) {
      return only->hive->QueryValue(only->id, folded, &ignored) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }
    return only->hive->DeleteValue(only->id, folded) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }
  // Under HKEY_CLASSES_ROOT the value may be in both hives; delete it from
  // each, or from none when one of them is read-only.
  std::vector<KeyPart> holders;
  // Every holder is collected before any deletion, so the writability check below covers all of
  // them.
  for (auto& part : LiveParts(*key)) {
    if (part.hive->QueryValue(part.id, folded, &ignored)) holders.push_back(part);
  }
  if (holders.empty()) return ERROR_FILE_NOT_FOUND;
  for (auto& part : holders) {
    if (!part.hive->writable()) return ERROR_ACCESS_DENIED;
  }
  for (auto& part : holders) part.hive->DeleteValue(part.id, folded);
  return ERROR_SUCCESS;
}

// The existing parts of hKey\sub, all writable; nothing is deleted when one
// of them is not.
std::vector<KeyPart> DeletionTargets(HKEY hKey, const WideArg& sub, bool* is_root) {
  auto base = Resolve(hKey);
  auto parts = SplitPath(sub.text);
  // An empty path targets the base key itself; any other path is opened with full access.
  auto key = parts.empty() ? base : OpenSubkey(*base, parts, KEY_ALL_ACCESS);
  *is_root = key->is_root;
  auto only = SinglePart(*key);
  // A single-hive key skips the existence check, leaving it to the hive's own call.
  auto live = only ? std::vector<KeyPart>{*only} : LiveParts(*key);
  for (auto& part : live) {
    if (part.hive->writable()) continue;
    // A deleted key says so before a read-only hive refuses.
    if (only && !part.hive->Exists(part.id)) Fail(ERROR_KEY_DELETED);
    Fail(ERROR_ACCESS_DENIED);
  }
  return live;
}

LSTATUS DeleteKeyCore(HKEY hKey, const WideArg& sub) {
  // Null is refused, but an empty string names hKey itself, which the root check below then
  // judges.
  if (sub.null) return ERROR_INVALID_PARAMETER;
  bool is_root = false;
  auto targets = DeletionTargets(hKey, sub, &is_root);
  // Checked after DeletionTargets, so a deleted key or a read-only hive is reported before a root
  // is refused.
  if (is_root) return ERROR_ACCESS_DENIED;
  // One hive refuses a key with subkeys itself; two are checked first, so
  // that neither loses its part when the other refuses.
  if (targets.size() > 1) {
    for (auto& part : targets) {
      if (part.hive->HasChildren(part.id)) return ERROR_ACCESS_DENIED;
    }
  }
  for (auto& part : targets) part.hive->DeleteKey(part.id);
  return ERROR_SUCCESS;
}

LSTATUS DeleteTreeCore(HKEY hKey, const WideArg& sub) {
  bool is_root = false;
  // True only when `sub` names a subkey. A null or empty `sub` deletes only what is below hKey,
  // which is why a root is allowed in that case.
  bool self = !sub.null && !sub.text.empty();
  auto targets = DeletionTargets(hKey, sub, &is_root);
  if (self && is_root) return ERROR_ACCESS_DENIED;
  for (auto& part : targets) part.hive->DeleteTree(part.id, self);
  return ERROR_SUCCESS;
}

// The index-th name of MergedNames, whose list the handle keeps until one
// of the hives changes, so that walking index 0, 1, 2, ... does not rebuild
// it each step.
bool MergedNameAt(OpenKey& key, const std::vector<KeyPart>& parts, bool subkeys, DWORD index, std::u16string* out) {
  // The versions are read before the cursor lock is taken and compared with those the cached list
  // was built from.
  std::vector<std::uint64_t> versions;
  for (auto& part : parts) versions.push_back(part.hive->Version());
  std::lock_guard lock(key.cursor_mutex);
  auto& cache = subkeys ? key.merged_subkeys : key.merged_values;
  // Rebuilt when any hive's version differs from the cached ones. An empty version list always
  // rebuilds, so a cache that was never filled is never taken as current. With no writes, walking
  // 0..n builds the list once; a write in either hive rebuilds it on the next call, and indices
  // may shift.
  if (cache.versions != versions || versions.empty()) {
    cache.names = MergedNames(key, subkeys);
    cache.versions = std::move(versions);
  }
  if (index >= cache.names.size()) return false;
  *out = cache.names[index];
  return true;
}

// Hands the index-th subkey (name, last write) or value (name, data) to
// `deliver` and answers what it answers; ERROR_NO_MORE_ITEMS past the end. A
// key in one hive walks with the handle's cursor, and its entry is delivered
// straight from the cursor, under its lock.
template <typename Deliver>
LSTATUS WithSubkeyAt(OpenKey& key, DWORD index, Deliver&& deliver) {
  std::vector<KeyPart> copy;
  const auto& parts = PartsOf(key, copy);
  // The lock is held while `deliver` runs, because `entry` points into the handle's cursor.
  if (parts.size() == 1) {
    std::lock_guard lock(key.cursor_mutex);
    const EnumEntry* entry = parts[0].hive->EnumKey(parts[0].id, index, key.key_cursor);
    return entry ? deliver(entry->name, entry->written) : ERROR_NO_MORE_ITEMS;
  }
  std::u16string name;
  if (!MergedNameAt(key, parts, true, index, &name)) return ERROR_NO_MORE_ITEMS;
  // Merged subkeys carry no last-write time; 0 is delivered for them.
  return deliver(name, std::int64_t{0});
}

template <typename Deliver>
LSTATUS WithValueAt(OpenKey& key, DWORD index, Deliver&& deliver) {
  std::vector<KeyPart> copy;
  const auto& parts = PartsOf(key, copy);
  if (parts.size() == 1) {
    std::lock_guard lock(key.cursor_mutex);
    const EnumEntry* entry = parts[0].hive->EnumValue(parts[0].id, index, key.value_cursor);
    return entry ? deliver(entry->name, entry->data) : ERROR_NO_MORE_ITEMS;
  }
  std::u16string name;
  if (!MergedNameAt(key, parts, false, index, &name)) return ERROR_NO_MORE_ITEMS;
  ValueData data;
  // The data comes from the first part that has the value, as in a query. It raises
  // ERROR_FILE_NOT_FOUND if the value went away after the list was built.
  FetchValue(key, name, &data);
  return deliver(name, data);
}

// Splits a 64-bit time into the two halves of a FILETIME: 0x0000000100000002 gives low 2 and high
// 1. A null target is skipped.
void ToFileTime(std::int64_t value, PFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFF);
  out->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(value) >> 32);
}

template <typename Ch>
LSTATUS EnumKeyCore(HKEY hKey, DWORD dwIndex, Ch* lpName, LPDWORD lpcchName, LPDWORD lpReserved, Ch* lpClass,
                    LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (lpReserved || !lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  auto key = Resolve(hKey);
  RequireAccess(*key, KEY_ENUMERATE_SUB_KEYS);
  return WithSubkeyAt(*key, dwIndex, [&](std::u16string_view name, std::int64_t written) {
    LSTATUS rc;
    // The A form converts the name to ANSI before measuring it, so the sizes are in ANSI
    // characters.
    if constexpr (sizeof(Ch) == 1) {
      std::string ansi = WideToAnsi(name);
      rc = DeliverName<char>(ansi, lpName, lpcchName);
    } else {
      rc = DeliverName<char16_t>(name, lpName, lpcchName);
    }
    if (rc != ERROR_SUCCESS) return rc;
    // Keys have no class here: any class buffer is emptied and a length of 0 is reported.
    if (lpcchClass) {
      if (lpClass && *lpcchClass > 0) lpClass[0] = Ch{};
      *lpcchClass = 0;
    }
    ToFileTime(written, lpftLastWriteTime);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

template <typename Ch>
LSTATUS EnumValueCore(HKEY hKey, DWORD dwIndex, Ch* lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || !lpValueName || !lpcchValueName) return ERROR_INVALID_PARAMETER;
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  auto key = Resolve(hKey);
  RequireAccess(*key, KEY_QUERY_VALUE);
  return WithValueAt(*key, dwIndex, [&](std::u16string_view name, const ValueData& value) {
    LSTATUS rc;
    if constexpr (sizeof(Ch) == 1) {
      std::string ansi = WideToAnsi(name);
      rc = DeliverName<char>(ansi, lpValueName, lpcchValueName);
      if (rc != ERROR_SUCCESS) return rc;
      // String data is converted to ANSI for the A form; other data is returned byte for byte.
      if (IsStringType(value.type)) return DeliverData(value.type, ToAnsiData(value.bytes), 1, lpType, lpData, lpcbData);
      return DeliverData(value.type, value.bytes, 1, lpType, lpData, lpcbData);
    } else {
      rc = DeliverName<char16_t>(name, lpValueName, lpcchValueName);
      if (rc != ERROR_SUCCESS) return rc;
      return DeliverData(value.type, value.bytes, 2, lpType, lpData, lpcbData);
    }
  });
}

template <typename Ch>
LSTATUS QueryInfoCore(HKEY hKey, Ch* lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  auto key = Resolve(hKey);
  auto only = SinglePart(*key);
  // A key with no parts leaves `info` as KeyInfo's defaults.
  auto parts = only ? std::vector<KeyPart>{*only} : LiveParts(*key);
  KeyInfo info;
  if (parts.size() == 1) {
    info = parts[0].hive->Info(parts[0].id);
  } else if (parts.size() > 1) {
    for (auto& part : parts) {
      KeyInfo one = part.hive->Info(part.id);
      info.max_value_bytes = std::max(info.max_value_bytes, one.max_value_bytes);
      info.written = std::max(info.written, one.written);
    }
    auto subkeys = MergedNames(*key, true);
    auto values = MergedNames(*key, false);
    info.subkeys = static_cast<DWORD>(subkeys.size());
    info.values = static_cast<DWORD>(values.size());
    for (auto& n : subkeys) info.max_subkey_chars = std::max<DWORD>(info.max_subkey_chars, n.size());
    for (auto& n : values) info.max_value_name_chars = std::max<DWORD>(info.max_value_name_chars, n.size());
  }
  if (lpcchClass) {
    if (lpClass && *lpcchClass > 0) lpClass[0] = Ch{};
    *lpcchClass = 0;
  }
  if (lpcSubKeys) *lpcSubKeys = info.subkeys;
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.max_subkey_chars;
  // No class is stored, so its maximum length and the descriptor size are reported as 0.
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = info.values;
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.max_value_name_chars;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = info.max_value_bytes;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  ToFileTime(info.written, lpftLastWriteTime);
  return ERROR_SUCCESS;
}

// Watches started on a predefined root live as long as the process.
ChangeWatches& RootWatches() {
  // A function-local static, so it is built on the first watch started on a root.
  static ChangeWatches watches;
  return watches;
}

// Serialises the lazy creation of a handle's watch list, so two threads cannot both create one for
// the same key.
std::mutex g_watches_mutex;

}  // namespace

extern "C" {

ZARVO_EXPORT HKEY RegRootKeyFromLong(ULONG value) {
  // Only these four values map to a predefined handle; any other value gives null.
  if (value < 0x80000000u || value > 0x80000003u) return nullptr;
  return ZARVO_PREDEFINED_HKEY(value);
}

ZARVO_EXPORT LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                   PHKEY phkResult) {
  return Guard([&] { return OpenKeyCore(hKey, FromAnsi(lpSubKey), ulOptions, samDesired, phkResult); });
}

ZARVO_EXPORT LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                   PHKEY phkResult) {
  return Guard([&] { return OpenKeyCore(hKey, FromWide(lpSubKey), ulOptions, samDesired, phkResult); });
}

ZARVO_EXPORT LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD dwOptions, REGSAM samDesired,
                                     LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return Guard(
      [&] { return CreateKeyCore(hKey, FromAnsi(lpSubKey), dwOptions, samDesired, phkResult, lpdwDisposition); });
}

ZARVO_EXPORT LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                                     LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  return Guard(
      [&] { return CreateKeyCore(hKey, FromWide(lpSubKey), dwOptions, samDesired, phkResult, lpdwDisposition); });
}

ZARVO_EXPORT LSTATUS RegCloseKey(HKEY hKey) {
  // A handle that Unpublish does not recognise gives ERROR_INVALID_HANDLE.
  return Guard([&]() -> LSTATUS { return Unpublish(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; });
}

ZARVO_EXPORT LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                      LPBYTE lpData, LPDWORD lpcbData) {
  return Guard(
      [&] { return QueryValueCore(hKey, FromAnsi(lpValueName), lpReserved, lpType, lpData, lpcbData, true); });
}

ZARVO_EXPORT LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                      LPBYTE lpData, LPDWORD lpcbData) {
  return Guard(
      [&] { return QueryValueCore(hKey, FromWide(lpValueName), lpReserved, lpType, lpData, lpcbData, false); });
}

ZARVO_EXPORT LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                    DWORD cbData) {
  return Guard([&]() -> LSTATUS {
    // Null data with a nonzero size is refused. Null data with size 0 stores empty data.
    if (!lpData && cbData > 0) return ERROR_NOACCESS;
    std::span<const std::uint8_t> raw(lpData, lpData ? cbData : 0);
    // Non-string data is stored as raw bytes with no conversion.
    if (!IsStringType(dwType)) return SetValueCore(hKey, FromAnsi(lpValueName), dwType, raw);
    // The whole buffer is converted, including any terminators it holds, and stored as UTF-16
    // bytes. `wide` outlives the call that reads it through AsBytes.
    std::u16string wide = AnsiToWide(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    return SetValueCore(hKey, FromAnsi(lpValueName), dwType, AsBytes(wide));
  });
}

ZARVO_EXPORT LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                    DWORD cbData) {
  return Guard([&]() -> LSTATUS {
    if (!lpData && cbData > 0) return ERROR_NOACCESS;
    return SetValueCore(hKey, FromWide(lpValueName), dwType, std::span<const std::uint8_t>(lpData, lpData ? cbData : 0));
  });
}

ZARVO_EXPORT LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return Guard([&] { return DeleteValueCore(hKey, FromAnsi(lpValueName)); });
}

ZARVO_EXPORT LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Guard([&] { return DeleteValueCore(hKey, FromWide(lpValueName)); });
}

ZARVO_EXPORT LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  return Guard([&] { return DeleteKeyCore(hKey, FromAnsi(lpSubKey)); });
}

ZARVO_EXPORT LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  return Guard([&] { return DeleteKeyCore(hKey, FromWide(lpSubKey)); });
}

ZARVO_EXPORT LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  return Guard([&] { return DeleteTreeCore(hKey, FromAnsi(lpSubKey)); });
}

ZARVO_EXPORT LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return Guard([&] { return DeleteTreeCore(hKey, FromWide(lpSubKey)); });
}

ZARVO_EXPORT LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return Guard([&] {
    return EnumKeyCore<char>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
  });
}

ZARVO_EXPORT LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return Guard([&] {
    return EnumKeyCore<char16_t>(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass,
                                 lpftLastWriteTime);
  });
}

ZARVO_EXPORT LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return Guard([&] {
    return EnumValueCore<char>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
  });
}

ZARVO_EXPORT LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return Guard([&] {
    return EnumValueCore<char16_t>(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData,
                                   lpcbData);
  });
}

ZARVO_EXPORT LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return Guard([&] {
    return QueryInfoCore<char>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                               lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                               lpftLastWriteTime);
  });
}

ZARVO_EXPORT LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return Guard([&] {
    return QueryInfoCore<char16_t>(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen,
                                   lpcbMaxClassLen, lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen,
                                   lpcbSecurityDescriptor, lpftLastWriteTime);
  });
}

ZARVO_EXPORT LSTATUS RegFlushKey(HKEY hKey) {
  return Guard([&] {
    // Only resolves the handle, so an invalid handle fails; a valid one succeeds without writing
    // anything.
    Resolve(hKey);
    return ERROR_SUCCESS;
  });
}

ZARVO_EXPORT LSTATUS RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                             BOOL fAsynchronous) {
  return Guard([&]() -> LSTATUS {
    constexpr DWORD kFilters = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                               REG_NOTIFY_CHANGE_SECURITY;
    // At least one known filter bit is required, and no bits other than the filters and
    // REG_NOTIFY_THREAD_AGNOSTIC are allowed.
    if ((dwNotifyFilter & kFilters) == 0 || (dwNotifyFilter & ~(kFilters | REG_NOTIFY_THREAD_AGNOSTIC))) {
      return ERROR_INVALID_PARAMETER;
    }
    // An asynchronous watch needs an event to signal.
    if (fAsynchronous && !hEvent) return ERROR_INVALID_PARAMETER;
    auto key = Resolve(hKey);
    RequireAccess(*key, KEY_NOTIFY);
    WatchSpec watch{LiveParts(*key), bWatchSubtree != 0, dwNotifyFilter};
    // A root with no storage behind it (HKEY_USERS) can never change.
    if (watch.parts.empty()) return ERROR_NOT_SUPPORTED;
    if (!fAsynchronous) {
      // A synchronous call blocks in WaitForChange until it returns.
      WaitForChange(watch, -1);
      return ERROR_SUCCESS;
    }
    // The HANDLE carries a file descriptor as its pointer value.
    int event_fd = static_cast<int>(reinterpret_cast<std::intptr_t>(hEvent));
    // Predefined roots resolve to a fresh key on each call, so their watches
    // belong to the process; a handle's watches end when it is closed.
    ChangeWatches* watches = &RootWatches();
    if (!IsPredefinedHandle(hKey)) {
      std::lock_guard lock(g_watches_mutex);
      // The handle's watch list is created on its first asynchronous watch and lives as long as
      // the key.
      if (!key->watches) key->watches = std::make_unique<ChangeWatches>();
      watches = key->watches.get();
    }
    watches->Start(std::move(watch), event_fd);
    return ERROR_SUCCESS;
  });
}

}  // extern "C"
