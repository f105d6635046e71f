// `zarvo watch`: one line per change below a registry key, as it happens.
//
// The watch sleeps in RegNotifyChangeKeyValue (subtree, names and values)
// with an event descriptor, so it never polls, whether the key lies in a
// local hive or in a mount served by a database server. After each wake-up
// it arms the next notification first and only then reads the subtree, so a
// change made while it reads wakes it again; the differences between that
// reading and the previous one are the lines it prints.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "command.h"
#include "definition_store.h"
#include "registry/registry.h"
#include "registry/unique_key.h"
#include "rows.h"
#include "text/code_page.h"

namespace zarvo::tool {
namespace {

using registry::UniqueKey;

// How long the watch waits before it tries again after a failure.
constexpr int kRetryMilliseconds = 2000;
constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

// A registry call that failed in a way the watch outlives: the message is
// taken at once, before another registry call forgets why.
struct WatchFailure {
  std::string message;
};

[[noreturn]] void Fail(const std::string& what, LSTATUS status) {
  throw WatchFailure{what + ": " + RegistryMessage(status)};
}

// One value as the watch compares it. Its data is compared, never printed:
// a definition's "ConnectionString" is only ever reported as changed.
struct ValueState {
  DWORD type = 0;
  std::vector<BYTE> data;
  bool operator==(const ValueState&) const = default;
};

// The subtree: each key by its path below the watched key (escaped
// components joined by '\', empty for the watched key itself) with its last
// write time, its values by escaped name and its subkeys' escaped names.
// Empty while the watched key does not exist.
struct KeyState {
  std::int64_t written = 0;  // 0: unknown (a key of two hives reports none)
  std::map<std::string, ValueState> values;
  std::vector<std::string> subkeys;
};
using Snapshot = std::map<std::string, KeyState>;

// A descriptor closed when the holder goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {
    if (fd_ < 0) throw UsageError(std::string("cannot watch: ") + std::strerror(errno));
  }
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// SIGINT and SIGTERM, taken as readable data instead of ending the process,
// so that the watch ends with status 0 however it is waiting. Blocked before
// the registry starts any watcher thread, which inherits the mask.
Descriptor EndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return Descriptor(::signalfd(-1, &signals, SFD_CLOEXEC));
}

// The names along `key_path`, which the registry would take as given (one
// trailing '\' allowed). Throws UsageError for a path it would refuse.
std::vector<std::u16string> Components(std::string_view key_path) {
  if (key_path.ends_with('\\')) key_path.remove_suffix(1);
  std::vector<std::u16string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(key_path.find('\\', start), key_path.size());
    if (end == start) throw UsageError("the key path '" + std::string(key_path) + "' has an empty name");
    parts.push_back(text::Utf8ToWide(key_path.substr(start, end - start)));
    if (end == key_path.size()) return parts;
    start = end + 1;
  }
}

std::u16string Joined(const std::vector<std::u16string>& parts, std::size_t count) {
  std::u16string path;
  for (std::size_t i = 0; i < count; ++i) path += (i ? u"\\" : u"") + parts[i];
  return path;
}

// Opens the first `count` components of the location's key path; nullopt when
// the key does not exist.
std::optional<UniqueKey> OpenPrefix(const StoreLocation& location, const std::vector<std::u16string>& parts,
                                    std::size_t count) {
  UniqueKey key;
  const LSTATUS status = RegOpenKeyExW(RegRootKeyFromLong(location.root), Joined(parts, count).c_str(), 0,
                                       KEY_READ, key.put());
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) Fail("cannot open " + location.Describe(), status);
  return key;
}

// Arms a notification on the watched key, or, while it does not exist, on
// its nearest existing ancestor (whose subtree it will appear in). The
// notification ends when the key returned is closed.
UniqueKey Arm(const StoreLocation& location, int event_fd) {
  const std::vector<std::u16string> parts = Components(location.key_path);
  for (std::size_t count = parts.size() + 1; count-- > 0;) {
    std::optional<UniqueKey> key = OpenPrefix(location, parts, count);
    if (!key) continue;
    const HANDLE event = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(event_fd));
    const LSTATUS status = RegNotifyChangeKeyValue(key->get(), TRUE, kFilter, event, TRUE);
    if (status != ERROR_SUCCESS) Fail("cannot watch " + location.Describe(), status);
    return std::move(*key);
  }
  Fail("cannot open " + location.Describe(), ERROR_FILE_NOT_FOUND);  // not even the root
}

// Keys and values that go away while they are read are simply not there:
// the notification armed before the reading reports that change again.
bool Vanished(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED; }

std::int64_t AsInteger(const FILETIME& time) {
  return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

// Reads the subtree below the watched key into a new snapshot. A key whose
// last write time is what the previous snapshot holds has the values and
// subkeys it had then (its time changes with each of them), so only its
// subkeys are visited, and a leaf not even opened: over a mount, a wake-up
// costs a walk of the changed keys, not of every definition.
class SubtreeReader {
 public:
  SubtreeReader(const StoreLocation& location, const Snapshot& previous) : location_(location), previous_(previous) {}

  Snapshot Read() {
    const std::vector<std::u16string> parts = Components(location_.key_path);
    if (std::optional<UniqueKey> key = OpenPrefix(location_, parts, parts.size())) {
      FILETIME written{};
      const LSTATUS status = RegQueryInfoKeyW(key->get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, &written);
      if (Vanished(status)) return {};
      Check(status);
      ReadKey(key->get(), "", AsInteger(written));
    }
    return std::move(now_);
  }

 private:
  void Check(LSTATUS status) const {
    if (status != ERROR_SUCCESS) Fail("cannot read " + location_.Describe(), status);
  }

  // The previous state of `path` when it still holds, else null.
  const KeyState* Unchanged(const std::string& path, std::int64_t written) const {
    auto found = previous_.find(path);
    return found != previous_.end() && written != 0 && found->second.written == written ? &found->second : nullptr;
  }

  void ReadKey(HKEY key, const std::string& path, std::int64_t written) {
    KeyState& state = now_[path];
    state.written = written;
    if (const KeyState* before = Unchanged(path, written)) {
      state.values = before->values;
    } else {
      ReadValues(key, state);
    }
    for (DWORD index = 0;; ++index) {
      char16_t name[256];
      DWORD length = 256;
      FILETIME child_written{};
      const LSTATUS status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, &child_written);
      if (status == ERROR_NO_MORE_ITEMS || Vanished(status)) return;
      Check(status);
      const std::string child_name = Escaped(text::WideToUtf8({name, length}));
      state.subkeys.push_back(child_name);  // map entries stay put as others are added
      ReadChild(key, name, path.empty() ? child_name : path + "\\" + child_name, AsInteger(child_written));
    }
  }

  void ReadChild(HKEY parent, const char16_t* name, const std::string& path, std::int64_t written) {
    const KeyState* before = Unchanged(path, written);
    if (before && before->subkeys.empty()) {
      now_[path] = *before;
      return;
    }
    UniqueKey child;
    const LSTATUS status = RegOpenKeyExW(parent, name, 0, KEY_READ, child.put());
    if (Vanished(status)) return;
    Check(status);
    ReadKey(child.get(), path, written);
  }

  void ReadValues(HKEY key, KeyState& state) const {
    std::vector<char16_t> name(16384);
    std::vector<BYTE> data(4096);
    for (DWORD index = 0;;) {
      DWORD name_length = static_cast<DWORD>(name.size());
      DWORD size = static_cast<DWORD>(data.size());
      DWORD type = 0;
      const LSTATUS status =
          RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(), &size);
      if (status == ERROR_NO_MORE_ITEMS || Vanished(status)) return;
      if (status == ERROR_MORE_DATA) {
        data.resize(std::max<std::size_t>(size, data.size() * 2));
        continue;
      }
      Check(status);
      state.values[Escaped(text::WideToUtf8({name.data(), name_length}))] =
          ValueState{type, std::vector<BYTE>(data.begin(), data.begin() + size)};
      ++index;
    }
  }

  const StoreLocation& location_;
  const Snapshot& previous_;
  Snapshot now_;
};

void PrintLine(std::string_view action, std::string_view kind, const std::string& path,
               const std::string* value_name = nullptr) {
  std::cout << action << '\t' << kind << '\t' << path;
  if (value_name) std::cout << '\t' << *value_name;
  std::cout << '\n';
  FlushStdout();
}

// Every key and value of `key` as `action` (a key added or deleted whole).
void PrintWhole(std::string_view action, const std::string& path, const KeyState& key) {
  PrintLine(action, "key", path);
  for (const auto& [name, value] : key.values) PrintLine(action, "value", path, &name);
}

void PrintValueDifferences(const std::string& path, const KeyState& before, const KeyState& now) {
  for (const auto& [name, value] : before.values) {
    auto found = now.values.find(name);
    if (found == now.values.end()) {
      PrintLine("deleted", "value", path, &name);
    } else if (!(found->second == value)) {
      PrintLine("changed", "value", path, &name);
    }
  }
  for (const auto& [name, value] : now.values) {
    if (!before.values.contains(name)) PrintLine("added", "value", path, &name);
  }
}

void PrintDifferences(const Snapshot& before, const Snapshot& now) {
  for (const auto& [path, key] : before) {
    auto found = now.find(path);
    if (found == now.end()) {
      PrintWhole("deleted", path, key);
    } else {
      PrintValueDifferences(path, key, found->second);
    }
  }
  for (const auto& [path, key] : now) {
    if (!before.contains(path)) PrintWhole("added", path, key);
  }
}

enum class Wake { Changed, Ended, TimedOut };

// Sleeps until the notification fires, an end signal comes or `timeout_ms`
// passes (-1: no limit); consumes what woke it.
Wake Sleep(int event_fd, int signal_fd, int timeout_ms) {
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {event_fd, POLLIN, 0}};
  const nfds_t count = event_fd >= 0 ? 2 : 1;
  while (true) {
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw UsageError(std::string("cannot wait: ") + std::strerror(errno));
    if (ready == 0) return Wake::TimedOut;
    if (fds[0].revents) return Wake::Ended;
    std::uint64_t count_read = 0;
    [[maybe_unused]] auto ignored = ::read(event_fd, &count_read, sizeof count_read);
    return Wake::Changed;
  }
}

int Watch(std::span<const std::string_view> args) {
  const Arguments arguments(args, {});
  const StoreLocation location = arguments.store().Location();
  Components(location.key_path);  // a path the registry would refuse ends the command here
  const Descriptor end_signals = EndSignals();
  const Descriptor changed(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  Snapshot previous;
  bool begun = false;  // `previous` has been read
  UniqueKey armed;
  bool failing = false;
  while (true) {
    try {
      UniqueKey next = Arm(location, changed.get());
      armed = std::move(next);  // the notification of the previous round ends with its key
      Snapshot now = SubtreeReader(location, previous).Read();
      if (begun) {
        PrintDifferences(previous, now);
      } else {
        std::cout << "watching\t" << location.Describe() << '\n';
        FlushStdout();
      }
      previous = std::move(now);
      begun = true;
      if (failing) std::cerr << "zarvo watch: " << location.Describe() << " can be read again\n";
      failing = false;
      if (Sleep(changed.get(), end_signals.get(), -1) == Wake::Ended) return 0;
    } catch (const WatchFailure& failure) {
      armed.reset();
      if (!failing) std::cerr << "zarvo watch: " << failure.message << " (trying again every 2 s)\n";
      failing = true;
      if (Sleep(-1, end_signals.get(), kRetryMilliseconds) == Wake::Ended) return 0;
    }
  }
}

}  // namespace

void RegisterWatchCommands(CommandTable& table) {
  static const std::string watch_help =
      "usage: zarvo watch [--root HKCU|HKLM] [--key PATH]\n\n"
      "Prints one line per change below the key as it happens (changes by any\n"
      "process, and by other machines for a key in a registry mount), until\n"
      "SIGINT or SIGTERM ends it with status 0. The key is the one the other\n"
      "commands use: --root (else ZARVO_ROOT, else HKCU) and --key (else\n"
      "ZARVO_KEY, else Software\\Orvo\\Conexiones). A key that does not exist yet\n"
      "is waited for.\n\n"
      "Output, tab-separated, each line flushed as it is written:\n"
      "  watching<TAB>LOCATION           once, when the watch has begun\n"
      "  added|deleted<TAB>key<TAB>PATH\n"
      "  added|changed|deleted<TAB>value<TAB>PATH<TAB>NAME\n"
      "PATH is the key's path below the watched key (empty for the key itself);\n"
      "NAME is the value's name (empty for the default value). Names are\n"
      "escaped as 'zarvo sql' escapes rows (\\\\, \\t, \\n, \\r); the '\\' between\n"
      "the keys of PATH is a separator. A key added or deleted brings a line for\n"
      "each of its keys and values. Value data are never printed.\n\n"
      "When the registry cannot be read (a mount's server is down), one line\n"
      "goes to standard error and the watch tries again every 2 seconds; once\n"
      "it can read again it prints what changed meanwhile.\n";
  table.Add({"watch", "print changes below a key as they happen", watch_help, &Watch});
}

}  // namespace zarvo::tool
