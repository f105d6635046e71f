#include "reg_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "registry/failure_text.h"
#include "registry/write_batch.h"
#include "registry/unique_key.h"
#include "text/code_page.h"

namespace zarvo::reg {

using text::Utf8ToWide;
using text::WideToUtf8;

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  reg query KEY [/v NAME | /ve] [/s]\n"
    "  reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  reg export KEY FILE [/y]\n"
    "  reg import FILE\n"
    "\n"
    "KEY      ROOT\\SUBKEY, ROOT one of HKLM, HKCU, HKCR, HKU (or spelled out,\n"
    "         e.g. HKEY_CURRENT_USER)\n"
    "/v NAME  the value NAME; /ve the key's default (unnamed) value\n"
    "/s       query: the key and everything below it; add: the separator\n"
    "         between REG_MULTI_SZ items (\\0 when not given)\n"
    "/t TYPE  REG_SZ (default), REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY,\n"
    "         REG_MULTI_SZ, REG_NONE\n"
    "/d DATA  the data: text, a number (decimal or 0x hex), or hex digits\n"
    "/va      delete: every value of the key\n"
    "/f       add: overwrite without asking; delete: delete without asking\n"
    "/y       export: overwrite FILE without asking\n"
    "\n"
    "Without /f (/y), reg asks for confirmation on the terminal; when standard\n"
    "input is not a terminal it refuses instead. .reg files are UTF-8 text in\n"
    "the \"Windows Registry Editor Version 5.00\" format.\n"
    "Exit status: 0 on success, 1 on failure (with one line on standard error).\n";

// An open key, closed when the holder goes.
using RegKey = registry::UniqueKey;

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The generic sentence for `rc`.
std::string Sentence(LSTATUS rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND:
      return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_BADDB:
      return "The registry hive file is not a registry database.";
    case ERROR_REGISTRY_CORRUPT:
      return "The registry hive file is damaged.";
    case ERROR_INVALID_PARAMETER:
      return "Invalid key or value name (or a key deeper than 512 levels).";
    case ERROR_CANTOPEN:
      return "The registry hive file cannot be opened (a hive must be a regular file, not a symbolic link).";
    case ERROR_BAD_PATHNAME:
      return "Invalid key path.";
    case ERROR_KEY_DELETED:
      return "The key was deleted meanwhile.";
    case ERROR_REGISTRY_IO_FAILED:
      return "The storage of the key could not be reached.";
    default:
      return "Registry error " + std::to_string(rc) + ".";
  }
}

// Why the last registry call failed with `rc`: the sentence, and the
// registry's own explanation where it has one (a mount, the mount table),
// ending as a sentence does, since more may follow.
std::string Describe(LSTATUS rc) {
  std::string text = registry::WithFailureText(Sentence(rc));
  if (!text.ends_with('.')) text += '.';
  return text;
}

void Check(LSTATUS rc) {
  if (rc != ERROR_SUCCESS) throw ToolError(Describe(rc));
}

struct KeyPath {
  HKEY root;
  std::string root_name;  // spelled out
  std::u16string sub;
  std::string Display() const { return sub.empty() ? root_name : root_name + "\\" + WideToUtf8(sub); }
};

KeyPath ParseKeyPath(const std::string& text) {
  if (text.rfind("\\\\", 0) == 0) throw ToolError("Remote registries are not supported.");
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  std::size_t slash = trimmed.find('\\');
  std::string root = Upper(trimmed.substr(0, slash));
  struct Root {
    const char* shortname;
    const char* longname;
    HKEY key;
  };
  const Root roots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {"HKU", "HKEY_USERS", HKEY_USERS},
  };
  for (const auto& r : roots) {
    if (root == r.shortname || root == r.longname) {
      std::string sub = slash == std::string::npos ? "" : trimmed.substr(slash + 1);
      return {r.key, r.longname, Utf8ToWide(sub)};
    }
  }
  throw ToolError("Invalid key name: '" + text + "' (the root must be HKLM, HKCU, HKCR or HKU).");
}

// The options of one command: switches, and the value after those that
// take one.
struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> v, t, d, s_value;
  bool ve = false, va = false, s = false, f = false, y = false;
};

// "/v", "-V", ...: only the tool's own option names count, so that a file
// argument such as /tmp/x.reg stays an argument.
bool IsSwitch(const std::string& arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  std::string name = Upper(arg.substr(1));
  for (const char* known : {"V", "VE", "VA", "S", "T", "D", "F", "Y"}) {
    if (name == known) return true;
  }
  return false;
}

Options ParseOptions(const std::vector<std::string>& args, const std::string& command) {
  Options o;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!IsSwitch(arg)) {
      o.positional.push_back(arg);
      continue;
    }
    std::string name = Upper(arg.substr(1));
    auto take = [&](std::optional<std::string>& slot) {
      if (slot) throw ToolError("Option " + arg + " given twice.");
      if (i + 1 >= args.size()) throw ToolError("Option " + arg + " needs a value.");
      slot = args[++i];
    };
    if (name == "V") {
      take(o.v);
    } else if (name == "T" && command == "ADD") {
      take(o.t);
    } else if (name == "D" && command == "ADD") {
      take(o.d);
    } else if (name == "S" && command == "ADD") {
      take(o.s_value);
    } else if (name == "S" && command == "QUERY") {
      o.s = true;
    } else if (name == "VE") {
      o.ve = true;
    } else if (name == "VA" && command == "DELETE") {
      o.va = true;
    } else if (name == "F" && (command == "ADD" || command == "DELETE")) {
      o.f = true;
    } else if (name == "Y" && command == "EXPORT") {
      o.y = true;
    } else {
      throw ToolError("Invalid option " + arg + " for reg " + command + ". Type \"reg /?\" for usage.");
    }
  }
  if ((o.v ? 1 : 0) + (o.ve ? 1 : 0) + (o.va ? 1 : 0) > 1) throw ToolError("Give only one of /v, /ve and /va.");
  return o;
}

void RequirePositional(const Options& o, std::size_t count, const std::string& command) {
  if (o.positional.size() != count) {
    throw ToolError("Wrong number of arguments for reg " + command + ". Type \"reg /?\" for usage.");
  }
}

// Asks on the terminal; refuses when there is none to ask on.
void Confirm(const std::string& question, const std::string& force_switch) {
  if (!::isatty(STDIN_FILENO)) {
    throw ToolError(question.substr(0, question.size() - 1) + ": no terminal to ask on; use " + force_switch +
                    " to go ahead without asking.");
  }
  std::cerr << question << " (Yes/No) " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  if (answer.empty() || (answer[0] != 'y' && answer[0] != 'Y')) throw ToolError("The operation was cancelled.");
}

std::string ValueName(const std::u16string& name) { return name.empty() ? "(Default)" : WideToUtf8(name); }

void PrintValue(std::ostream& out, const RegValue& v) {
  out << "    " << ValueName(v.name) << "    " << TypeName(v.type) << "    " << FormatData(v.type, v.data) << "\n";
}

std::vector<std::u16string> Subkeys(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD cch = 256;
    LSTATUS rc = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    Check(rc);
    names.emplace_back(name, cch);
  }
  return names;
}

std::optional<RegValue> ReadValue(HKEY key, const std::u16string& name) {
  RegValue v;
  v.name = name;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &v.type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
  Check(rc);
  v.data.resize(size);
  rc = RegQueryValueExW(key, name.c_str(), nullptr, &v.type, v.data.data(), &size);
  Check(rc);
  v.data.resize(size);
  return v;
}

char16_t FoldForDisplay(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  return c;
}

// The value name as stored, for display: names match case-insensitively, so
// what the user typed may differ in case. Falls back to the typed name.
std::u16string StoredValueName(HKEY key, const std::u16string& typed) {
  auto fold = [](std::u16string s) {
    for (auto& c : s) c = FoldForDisplay(c);
    return s;
  };
  std::u16string wanted = fold(typed);
  for (DWORD i = 0;; ++i) {
    std::u16string name(16384, u'\0');
    DWORD cch = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    name.resize(cch);
    if (fold(name) == wanted) return name;
  }
  return typed;
}

std::vector<RegValue> Values(HKEY key) {
  std::vector<RegValue> values;
  for (DWORD i = 0;; ++i) {
    std::u16string name(16384, u'\0');
    DWORD cch = static_cast<DWORD>(name.size());
    LSTATUS rc = RegEnumValueW(key, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    Check(rc);
    name.resize(cch);
    if (auto v = ReadValue(key, name)) values.push_back(std::move(*v));
  }
  return values;
}

void OpenOrFail(const KeyPath& path, REGSAM access, RegKey& key) {
  Check(RegOpenKeyExW(path.root, path.sub.empty() ? nullptr : path.sub.c_str(), 0, access, key.put()));
}

// Visits `key` and every key below it, parents before children, subkeys in
// enumeration order. Iterative: a tree of any depth takes no stack beyond
// one open handle per level. Keys deleted meanwhile are passed over.
void WalkTree(HKEY key, const std::string& display, const std::function<void(HKEY, const std::string&)>& visit) {
  struct Level {
    RegKey key;
    std::string display;
    std::vector<std::u16string> children;
    std::size_t next = 0;
  };
  visit(key, display);
  std::vector<std::unique_ptr<Level>> path;
  auto descend_from = [&](HKEY parent, const std::string& shown) {
    auto level = std::make_unique<Level>();
    level->display = shown;
    level->children = Subkeys(parent);
    path.push_back(std::move(level));
  };
  descend_from(key, display);
  while (!path.empty()) {
    Level& top = *path.back();
    if (top.next == top.children.size()) {
      path.pop_back();
      continue;
    }
    const std::u16string& name = top.children[top.next++];
    HKEY parent = path.size() == 1 ? key : top.key.get();
    RegKey child;
    LSTATUS rc = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, child.put());
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED) continue;  // gone meanwhile
    Check(rc);
    std::string shown = top.display + "\\" + WideToUtf8(name);
    visit(child.get(), shown);
    descend_from(child.get(), shown);
    path.back()->key = std::move(child);
  }
}

// ---- query

void QueryOne(HKEY key, const std::string& display, const std::optional<std::u16string>& only, std::ostream& out,
              int& matches) {
  std::vector<RegValue> shown;
  if (only) {
    if (auto v = ReadValue(key, *only)) {
      v->name = StoredValueName(key, v->name);
      shown.push_back(std::move(*v));
    }
  } else {
    shown = Values(key);
  }
  if (!only || !shown.empty()) {
    out << display << "\n";
    for (const auto& v : shown) PrintValue(out, v);
    out << "\n";
    matches += static_cast<int>(shown.size());
  }
}

int Query(const std::vector<std::string>& args, std::ostream& out) {
  Options o = ParseOptions(args, "QUERY");
  RequirePositional(o, 1, "query");
  if (o.va) throw ToolError("/va is not an option of reg query.");
  KeyPath path = ParseKeyPath(o.positional[0]);
  RegKey key;
  OpenOrFail(path, KEY_READ, key);
  std::optional<std::u16string> only;
  if (o.v) only = Utf8ToWide(*o.v);
  if (o.ve) only = std::u16string();

  out << "\n";
  if (o.s) {
    int matches = 0;
    WalkTree(key.get(), path.Display(),
             [&](HKEY each, const std::string& display) { QueryOne(each, display, only, out, matches); });
    if (only) {
      out << "End of search: " << matches << " match(es) found.\n";
      if (matches == 0) throw ToolError(Describe(ERROR_FILE_NOT_FOUND));
    }
    return 0;
  }
  if (only) {
    auto v = ReadValue(key.get(), *only);
    if (!v) {
      if (!o.ve) throw ToolError(Describe(ERROR_FILE_NOT_FOUND));
      out << path.Display() << "\n    (Default)    REG_SZ    (value not set)\n\n";
      return 0;
    }
    v->name = StoredValueName(key.get(), v->name);
    out << path.Display() << "\n";
    PrintValue(out, *v);
    out << "\n";
    return 0;
  }
  out << path.Display() << "\n";
  auto values = Values(key.get());
  for (const auto& v : values) PrintValue(out, v);
  if (!values.empty()) out << "\n";
  for (const auto& name : Subkeys(key.get())) out << path.Display() << "\\" << WideToUtf8(name) << "\n";
  return 0;
}

// ---- add

int Add(const std::vector<std::string>& args, std::ostream& out) {
  Options o = ParseOptions(args, "ADD");
  RequirePositional(o, 1, "add");
  KeyPath path = ParseKeyPath(o.positional[0]);
  if (path.sub.empty() && !o.v && !o.ve) throw ToolError("A root key cannot be added.");
  DWORD type = REG_SZ;
  if (o.t) {
    auto parsed = ParseTypeName(*o.t);
    if (!parsed) throw ToolError("Invalid type '" + *o.t + "'. Type \"reg /?\" for usage.");
    type = *parsed;
  }
  if (o.s_value && type != REG_MULTI_SZ) throw ToolError("/s is for REG_MULTI_SZ data only.");
  if (o.s_value && o.s_value->empty()) throw ToolError("The /s separator cannot be empty.");
  if ((o.t || o.d) && !o.v && !o.ve) throw ToolError("/t and /d need /v NAME or /ve.");
  std::vector<std::uint8_t> data = ParseData(type, o.d.value_or(""), o.s_value.value_or(""));

  RegKey key;
  Check(RegCreateKeyExW(path.root, path.sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
  if (o.v || o.ve) {
    std::u16string name = o.v ? Utf8ToWide(*o.v) : std::u16string();
    if (!o.f && ReadValue(key.get(), name)) Confirm("Value " + ValueName(name) + " exists, overwrite?", "/f");
    Check(RegSetValueExW(key.get(), name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())));
  }
  out << "The operation completed successfully.\n";
  return 0;
}

// ---- delete

int Delete(const std::vector<std::string>& args, std::ostream& out) {
  Options o = ParseOptions(args, "DELETE");
  RequirePositional(o, 1, "delete");
  KeyPath path = ParseKeyPath(o.positional[0]);
  RegKey key;
  OpenOrFail(path, KEY_ALL_ACCESS, key);
  if (o.v || o.ve) {
    std::u16string name = o.v ? Utf8ToWide(*o.v) : std::u16string();
    if (!ReadValue(key.get(), name)) throw ToolError(Describe(ERROR_FILE_NOT_FOUND));
    if (!o.f) Confirm("Delete the registry value " + ValueName(name) + "?", "/f");
    Check(RegDeleteValueW(key.get(), name.c_str()));
  } else if (o.va) {
    if (!o.f) Confirm("Delete all values under the registry key " + path.Display() + "?", "/f");
    for (const auto& v : Values(key.get())) Check(RegDeleteValueW(key.get(), v.name.c_str()));
  } else {
    if (path.sub.empty()) throw ToolError("A root key cannot be deleted.");
    if (!o.f) Confirm("Permanently delete the registry key " + path.Display() + "?", "/f");
    Check(RegDeleteTreeW(path.root, path.sub.c_str()));
  }
  out << "The operation completed successfully.\n";
  return 0;
}

// ---- export / import

std::string SystemError(const std::string& what, const std::string& file) {
  return what + " " + file + ": " + std::strerror(errno) + ".";
}

// Writes `text` to `file` through a new temporary file beside it, renamed
// over it at the end: `file` is either the old one or the complete new one.
// The temporary file is created exclusively under an unpredictable name, so
// nothing another user placed in a shared directory (a symbolic link, a
// file) is followed or overwritten.
void ReplaceFile(const std::filesystem::path& file, const std::string& text) {
  // Shortened so that a target name near the length limit still has room.
  std::string temp = (file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path()) /
                     ("." + file.filename().string().substr(0, 200) + ".XXXXXX");
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw ToolError(SystemError("Cannot write", file.string()));
  // As a plainly created file would be: mkstemp makes it private.
  mode_t mask = ::umask(0);
  ::umask(mask);
  bool written = ::fchmod(fd, 0666 & ~mask) == 0;
  for (std::size_t done = 0; written && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  written = written && ::fsync(fd) == 0;
  int saved = errno;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    if (written) saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    throw ToolError(SystemError("Cannot write", file.string()));
  }
}

int Export(const std::vector<std::string>& args, std::ostream& out) {
  Options o = ParseOptions(args, "EXPORT");
  RequirePositional(o, 2, "export");
  KeyPath path = ParseKeyPath(o.positional[0]);
  std::filesystem::path file = o.positional[1];
  RegKey key;
  OpenOrFail(path, KEY_READ, key);
  std::vector<RegSection> sections;
  WalkTree(key.get(), path.Display(), [&](HKEY each, const std::string& display) {
    RegSection section;
    section.key = display;
    section.values = Values(each);
    sections.push_back(std::move(section));
  });
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0 && !o.y) Confirm("File " + file.string() + " exists, overwrite?", "/y");
  ReplaceFile(file, WriteRegFile(sections));
  out << "The operation completed successfully.\n";
  return 0;
}

// The whole of `name`, which must be a regular file (not a directory, a
// FIFO that would block, a device).
std::string ReadRegularFile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ToolError(SystemError("Cannot open", name));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ToolError("Cannot open " + name + ": not a regular file.");
  }
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      throw ToolError(SystemError("Cannot read", name));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

void ApplySection(const RegSection& section, const KeyPath& path) {
  if (section.delete_key) {
    LSTATUS rc = RegDeleteTreeW(path.root, path.sub.c_str());
    if (rc != ERROR_FILE_NOT_FOUND) Check(rc);
    return;
  }
  RegKey key;
  Check(RegCreateKeyExW(path.root, path.sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
  for (const auto& v : section.values) {
    Check(RegSetValueExW(key.get(), v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())));
  }
  for (const auto& name : section.deleted_values) {
    LSTATUS rc = RegDeleteValueW(key.get(), name.c_str());
    if (rc != ERROR_FILE_NOT_FOUND) Check(rc);
  }
}

int Import(const std::vector<std::string>& args, std::ostream& out) {
  Options o = ParseOptions(args, "IMPORT");
  RequirePositional(o, 1, "import");
  // The file is parsed, and every name in it checked, before the first
  // change; the changes then go in as one batch, undone together when one of
  // them fails (a read-only hive, a key too deep): a bad file changes nothing.
  auto sections = ParseRegFile(ReadRegularFile(o.positional[0]));
  std::vector<KeyPath> paths;
  for (const auto& section : sections) {
    paths.push_back(ParseKeyPath(section.key));
    if (paths.back().sub.empty()) throw ToolError("Cannot import into a root key itself: [" + section.key + "]");
  }
  registry::WriteBatch batch;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    try {
      ApplySection(sections[i], paths[i]);
    } catch (const ToolError& e) {
      throw ToolError("[" + sections[i].key + "]: " + e.what() + " Nothing was imported.");
    }
  }
  LSTATUS rc = batch.Commit();
  if (rc != ERROR_SUCCESS) throw ToolError(Describe(rc) + " Nothing was imported.");
  out << "The operation completed successfully.\n";
  return 0;
}

}  // namespace

int RunReg(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "ERROR: No operation given. Type \"reg /?\" for usage.\n";
    return 1;
  }
  std::string command = Upper(args[0]);
  for (const auto& arg : args) {
    if (arg == "/?" || arg == "-?" || arg == "/h" || arg == "--help") {
      out << kUsage;
      return 0;
    }
  }
  try {
    if (command == "QUERY") return Query(args, out);
    if (command == "ADD") return Add(args, out);
    if (command == "DELETE") return Delete(args, out);
    if (command == "EXPORT") return Export(args, out);
    if (command == "IMPORT") return Import(args, out);
    throw ToolError("Unknown operation '" + args[0] + "'. Type \"reg /?\" for usage.");
  } catch (const std::exception& e) {
    // ToolError, and anything else (out of memory, a file system error): one
    // line, exit status 1, never an abort.
    out.flush();
    err << "ERROR: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace zarvo::reg
