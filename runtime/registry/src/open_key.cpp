#include "open_key.h"

#include <atomic>
#include <unordered_map>

#include "base/win_error.h"
#include "change_watch.h"
#include "key_names.h"
#include "mount_table.h"
#include "reg_error.h"
#include "registry/registry.h"

namespace zarvo::registry {

namespace {

const std::u16string kSoftware = u"Software";
const std::u16string kClasses = u"Classes";

// Handle numbers start above 32 bits so that no handle can be mistaken for a
// predefined root in either of its forms.
constexpr std::uintptr_t kFirstHandle = std::uintptr_t{1} << 32;
constexpr std::uintptr_t kHandleStep = 8;

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, OpenKeyPtr> keys;
  std::uintptr_t next = kFirstHandle;
};

// Never destroyed, so that a RegCloseKey from another static destructor at
// exit still finds its handle.
HandleTable& Table() {
  static auto* table = new HandleTable();
  return *table;
}

std::optional<Root> PredefinedRoot(std::uintptr_t value) {
  std::uintptr_t high = value >> 32;
  if (high != 0 && high != 0xFFFFFFFFu) return std::nullopt;
  switch (value & 0xFFFFFFFFu) {
    case 0x80000000u:
      return Root::ClassesRoot;
    case 0x80000001u:
      return Root::CurrentUser;
    case 0x80000002u:
      return Root::LocalMachine;
    case 0x80000003u:
      return Root::Users;
    default:
      return std::nullopt;
  }
}

std::vector<std::u16string_view> ClassesPath(const std::vector<std::u16string>& below,
                                             const std::vector<std::u16string_view>& more) {
  std::vector<std::u16string_view> path{kSoftware, kClasses};
  path.insert(path.end(), below.begin(), below.end());
  path.insert(path.end(), more.begin(), more.end());
  return path;
}

// The classes key at `path` (below HKEY_CLASSES_ROOT) in each hive that has it,
// the user's first.
std::vector<KeyPart> FindClassesKey(const std::vector<std::u16string_view>& path) {
  std::vector<KeyPart> parts;
  for (HiveKind kind : {HiveKind::User, HiveKind::Machine}) {
    std::shared_ptr<Hive> hive;
    try {
      hive = OpenHive(kind);
    } catch (const RegError& e) {
      // A user hive that cannot be made (no writable home) hides nothing:
      // the machine's classes still read. A damaged one is reported.
      if (kind != HiveKind::User || e.code != ERROR_ACCESS_DENIED) throw;
    }
    if (!hive) continue;
    if (auto id = hive->Find(kRootKeyId, path)) parts.push_back({hive, *id});
  }
  return parts;
}

std::shared_ptr<Hive> ClassesWriteHive() {
  auto machine = OpenHive(HiveKind::Machine);
  if (machine && machine->writable()) return machine;
  return OpenHive(HiveKind::User);
}

OpenKeyPtr MakeRoot(Root root) {
  auto key = std::make_shared<OpenKey>();
  key->root = root;
  key->access = KEY_ALL_ACCESS;
  key->is_root = true;
  switch (root) {
    case Root::CurrentUser:
      key->parts.push_back({OpenHive(HiveKind::User), kRootKeyId});
      break;
    case Root::LocalMachine:
      if (auto hive = OpenHive(HiveKind::Machine)) key->parts.push_back({hive, kRootKeyId});
      break;
    case Root::ClassesRoot:
      key->parts = FindClassesKey(ClassesPath({}, {}));
      break;
    case Root::Users:
      break;
  }
  return key;
}

OpenKeyPtr Derive(const OpenKey& base, std::vector<KeyPart> parts, std::vector<std::u16string> classes_path,
                  REGSAM access) {
  auto key = std::make_shared<OpenKey>();
  key->root = base.root;
  key->parts = std::move(parts);
  key->classes_path = std::move(classes_path);
  key->access = access;
  key->is_root = false;
  return key;
}

// Where a walk of `parts` from `base` (outside a mount) goes into a mount:
// the mount's hive and the components left to walk from its root.
struct MountWalk {
  std::shared_ptr<Hive> hive;
  std::vector<std::u16string_view> rest;
};

std::u16string FoldedPath(const OpenKey& base, const std::vector<std::u16string_view>& parts) {
  std::u16string path = base.folded_path;
  for (auto part : parts) {
    if (!path.empty()) path += u'\\';
    path += Fold(part);
  }
  return path;
}

std::optional<MountWalk> IntoMount(const OpenKey& base, const std::vector<std::u16string_view>& parts,
                                   std::u16string_view folded) {
  if (base.mounted || parts.empty() || (base.root != Root::CurrentUser && base.root != Root::LocalMachine)) {
    return std::nullopt;
  }
  auto table = CurrentMounts();
  const Mount* mount = table->Covering(base.root, folded);
  // A mount added to the table after `base` was opened below its point
  // leaves `base` where it is.
  if (!mount || mount->depth <= base.depth) return std::nullopt;
  std::size_t skip = mount->depth - base.depth;
  return MountWalk{MountedHiveFor(*mount), {parts.begin() + static_cast<std::ptrdiff_t>(skip), parts.end()}};
}

// The key `parts` below `base`, found by `walk(hive, start, parts)` in the
// mount the path reaches or else in base's own hive.
template <typename Walk>
OpenKeyPtr DeriveAlong(const OpenKey& base, const std::vector<std::u16string_view>& parts, REGSAM access,
                       Walk&& walk) {
  std::u16string folded = base.mounted ? std::u16string() : FoldedPath(base, parts);
  if (auto into = IntoMount(base, parts, folded)) {
    KeyId id = walk(into->hive, kRootKeyId, into->rest);
    auto key = Derive(base, {{into->hive, id}}, {}, access);
    key->mounted = true;
    return key;
  }
  const auto& base_parts = base.parts;  // fixed for all but classes keys
  if (base_parts.empty()) return nullptr;
  const KeyPart& part = base_parts.front();
  KeyId id = walk(part.hive, part.id, parts);
  auto key = Derive(base, {{part.hive, id}}, {}, access);
  key->is_root = base.is_root && parts.empty();
  key->mounted = base.mounted;
  if (!key->mounted) {
    key->folded_path = std::move(folded);
    key->depth = base.depth + parts.size();
  }
  return key;
}

std::vector<std::u16string> Extend(const std::vector<std::u16string>& path,
                                   const std::vector<std::u16string_view>& more) {
  std::vector<std::u16string> out = path;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

}  // namespace

OpenKey::OpenKey() = default;
OpenKey::~OpenKey() = default;

OpenKeyPtr Resolve(HKEY__* handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (auto root = PredefinedRoot(value)) return MakeRoot(*root);
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.keys.find(value);
  if (it == table.keys.end()) Fail(ERROR_INVALID_HANDLE);
  return it->second;
}

bool IsPredefinedHandle(HKEY__* handle) {
  return PredefinedRoot(reinterpret_cast<std::uintptr_t>(handle)).has_value();
}

HKEY__* Publish(OpenKeyPtr key) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  std::uintptr_t value = table.next;
  table.next += kHandleStep;
  table.keys.emplace(value, std::move(key));
  return reinterpret_cast<HKEY__*>(value);
}

bool Unpublish(HKEY__* handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (PredefinedRoot(value)) return true;
  OpenKeyPtr doomed;  // released outside the table lock: it may join watchers
  auto& table = Table();
  {
    std::lock_guard lock(table.mutex);
    auto it = table.keys.find(value);
    if (it == table.keys.end()) return false;
    doomed = std::move(it->second);
    table.keys.erase(it);
  }
  return true;
}

void RequireAccess(const OpenKey& key, REGSAM rights) {
  if ((key.access & rights) != rights) Fail(ERROR_ACCESS_DENIED);
}

std::vector<KeyPart> Parts(const OpenKey& key) {
  std::lock_guard lock(key.parts_mutex);
  return key.parts;
}

std::vector<KeyPart> LiveParts(const OpenKey& key) {
  std::vector<KeyPart> live;
  for (auto& part : Parts(key)) {
    if (part.hive->Exists(part.id)) live.push_back(part);
  }
  if (live.empty() && !key.is_root) Fail(ERROR_KEY_DELETED);
  return live;
}

OpenKeyPtr OpenSubkey(const OpenKey& base, const std::vector<std::u16string_view>& parts, REGSAM access) {
  if (base.root == Root::ClassesRoot) {
    LiveParts(base);
    auto found = FindClassesKey(ClassesPath(base.classes_path, parts));
    // The root itself opens even while neither hive has any classes.
    if (found.empty() && !(base.is_root && parts.empty())) Fail(ERROR_FILE_NOT_FOUND);
    auto key = Derive(base, std::move(found), Extend(base.classes_path, parts), access);
    key->is_root = base.is_root && parts.empty();
    return key;
  }
  auto key = DeriveAlong(base, parts, access, [](const std::shared_ptr<Hive>& hive, KeyId start, const auto& rest) {
    auto id = hive->Find(start, rest);
    if (!id) Fail(ERROR_FILE_NOT_FOUND);
    return *id;
  });
  if (key) return key;
  // No storage behind `base` (HKEY_USERS, a machine hive that does not exist).
  if (parts.empty()) return Derive(base, {}, {}, access);
  Fail(ERROR_FILE_NOT_FOUND);
}

OpenKeyPtr CreateSubkey(const OpenKey& base, const std::vector<std::u16string_view>& parts, REGSAM access,
                        bool* created) {
  if (base.root == Root::ClassesRoot) {
    LiveParts(base);
    auto path = ClassesPath(base.classes_path, parts);
    // A class key either hive has is opened as it stands: the hive that
    // takes writes gets its own copy only when a value is written.
    if (FindClassesKey(path).empty()) ClassesWriteHive()->Create(kRootKeyId, path, created);
    return OpenSubkey(base, parts, access);
  }
  auto key = DeriveAlong(base, parts, access, [created](const std::shared_ptr<Hive>& hive, KeyId start,
                                                         const auto& rest) {
    *created = false;
    // The mount point itself always exists: its hive's root.
    return rest.empty() ? *hive->Find(start, rest) : hive->Create(start, rest, created);
  });
  if (!key) Fail(ERROR_ACCESS_DENIED);
  return key;
}

KeyPart WriteTarget(OpenKey& key) {
  auto parts = Parts(key);
  if (key.root != Root::ClassesRoot) {
    if (parts.empty()) Fail(ERROR_ACCESS_DENIED);
    return parts.front();
  }
  auto hive = ClassesWriteHive();
  for (auto& part : parts) {
    if (part.hive == hive) return part;
  }
  LiveParts(key);
  bool created = false;
  KeyId id = hive->Create(kRootKeyId, ClassesPath(key.classes_path, {}), &created);
  KeyPart part{hive, id};
  bool user_hive = hive == OpenHive(HiveKind::User);
  std::lock_guard lock(key.parts_mutex);
  // The user's hive reads first: keep that order when it is the new part.
  if (user_hive) {
    key.parts.insert(key.parts.begin(), part);
  } else {
    key.parts.push_back(part);
  }
  return part;
}

}  // namespace zarvo::registry
