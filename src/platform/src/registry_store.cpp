#include "platform/registry_store.h"

#include <cstdint>

#include "text/code_page.h"

namespace zarvo::platform {
namespace {

constexpr char kSeparator = '\\';
// Connection records hold short texts: most values fit at the first read.
constexpr std::size_t kFirstReadSize = 512;

// The message of a value-level failure: `pattern` with the value name,
// which arrives as ANSI text, in place of %s.
ERegistryException ValueError(std::string_view pattern, std::string_view ansi_name) {
  std::string message(pattern);
  message.replace(message.find("%s"), 2, text::AnsiToUtf8(ansi_name));
  return ERegistryException(std::move(message));
}

// The registry takes NUL-terminated names.
std::string Terminated(std::string_view text) { return std::string(text); }

}  // namespace

void RegistryStore::SelectRoot(std::uint32_t root) {
  HKEY key = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(root));
  if (HKEY canonical = RegRootKeyFromLong(root)) key = canonical;
  if (key == root_) return;
  ClosePath();
  root_ = key;
}

RegistryStore::Start RegistryStore::Resolve(std::string_view path) const {
  if (!path.empty() && path.front() == kSeparator) return {root_, path.substr(1), true};
  return {current_ ? current_.get() : root_, path, !current_};
}

registry::UniqueKey RegistryStore::Open(HKEY base, std::string_view relative, bool create) const {
  // A failed call leaves the key empty: its status says nothing more here.
  registry::UniqueKey key;
  const std::string name = Terminated(relative);
  if (create && !relative.empty()) {
    RegCreateKeyExA(base, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.put(),
                    nullptr);
  } else {
    RegOpenKeyExA(base, name.c_str(), 0, KEY_ALL_ACCESS, key.put());
  }
  return key;
}

bool RegistryStore::OpenPath(std::string_view path, bool create) {
  const Start start = Resolve(path);
  registry::UniqueKey opened = Open(start.base, start.relative, create);
  if (!opened) return false;
  if (start.from_root) {
    current_path_ = std::string(start.relative);
  } else {
    current_path_ += kSeparator;
    current_path_ += path;
  }
  current_ = std::move(opened);
  return true;
}

std::string RegistryStore::ReadText(std::string_view name) {
  const std::string value_name(name);
  // One call reads most values whole; a larger one (or one that grew since
  // the last call, written by another process) is read again at its size.
  std::string data(kFirstReadSize, '\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(data.size());
  LSTATUS status =
      RegQueryValueExA(current_.get(), value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  while (status == ERROR_MORE_DATA) {
    data.resize(size);
    status = RegQueryValueExA(current_.get(), value_name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &size);
  }
  // A missing value reads as empty text, as does one without data.
  if (status == ERROR_FILE_NOT_FOUND || (status == ERROR_SUCCESS && size == 0)) return {};
  if (status != ERROR_SUCCESS) throw ValueError("Failed to get data for '%s'", name);
  if (type != REG_SZ && type != REG_EXPAND_SZ) throw ValueError("Invalid data type for '%s'", name);
  data.resize(size);
  if (const auto end = data.find('\0'); end != std::string::npos) data.resize(end);
  return data;
}

void RegistryStore::WriteText(std::string_view name, std::string_view text) {
  const std::string value_name = Terminated(name);
  const std::string data = Terminated(text);
  if (RegSetValueExA(current_.get(), value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>(data.size() + 1)) != ERROR_SUCCESS) {
    throw ValueError("Failed to set data for '%s'", name);
  }
}

std::vector<std::string> RegistryStore::ListSubkeys() {
  std::vector<std::string> names;
  DWORD count = 0;
  DWORD longest = 0;
  if (RegQueryInfoKeyA(current_.get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return names;
  }
  names.reserve(count);
  std::string name;
  for (DWORD index = 0; index < count;) {
    name.resize(static_cast<size_t>(longest) + 1);
    DWORD length = longest + 1;
    const LSTATUS status =
        RegEnumKeyExA(current_.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) {  // a longer name appeared since the count
      longest = longest * 2 + 256;
      continue;
    }
    if (status != ERROR_SUCCESS) break;  // deleted meanwhile: nothing more to list
    name.resize(length);
    names.push_back(name);
    ++index;
  }
  return names;
}

bool RegistryStore::DeleteTree(std::string_view path) {
  const Start start = Resolve(path);
  if (registry::UniqueKey doomed = Open(start.base, start.relative, false)) {
    // The subkeys' own DeleteTree calls resolve relative to the doomed key.
    registry::UniqueKey previous = std::move(current_);
    current_ = std::move(doomed);
    const std::vector<std::string> children = ListSubkeys();
    for (auto child = children.rbegin(); child != children.rend(); ++child) DeleteTree(*child);
    doomed = std::exchange(current_, std::move(previous));
  }
  const std::string name = Terminated(start.relative);
  return RegDeleteKeyA(start.base, name.c_str()) == ERROR_SUCCESS;
}

void RegistryStore::ClosePath() {
  current_.reset();
  current_path_.clear();
}

}  // namespace zarvo::platform
