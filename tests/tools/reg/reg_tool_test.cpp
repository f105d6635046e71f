// The reg binary end to end, against the fixture's registry directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "support/registry_mount.h"
#include "support/temp_dir.h"
#include "text/code_page.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RegTool : public zarvo::testing::RegistrySandbox {
 protected:
  // Runs the built reg with `args`; standard input is /dev/null (no terminal).
  Result Reg(const std::vector<std::string>& args) { return RegThrough({}, args); }

  // Runs reg through `prefix` (a program and the arguments that make it run
  // the rest, e.g. setpriv ...), with a main-thread stack of
  // `stack_limit` bytes when not 0.
  Result RegThrough(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                    rlim_t stack_limit = 0) {
    std::string program = (zarvo::testing::BuildDir() / "bin" / "reg").string();
    fs::path out_file = scratch_.path() / "out", err_file = scratch_.path() / "err";
    std::vector<std::string> copies = prefix;
    copies.push_back(program);
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (stack_limit != 0) {
        rlimit limit{stack_limit, stack_limit};
        ::setrlimit(RLIMIT_STACK, &limit);
      }
      ::execvp(argv[0], argv.data());
      _exit(127);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out_file);
    r.err = ReadFile(err_file);
    return r;
  }

  void ExpectOk(const std::vector<std::string>& args) {
    Result r = Reg(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "");
  }

  // A failure: status 1 and exactly one line on standard error.
  void ExpectFailure(const std::vector<std::string>& args, const std::string& message_part) {
    Result r = Reg(args);
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(message_part), std::string::npos) << r.err;
  }

  fs::path file(const std::string& name) const { return scratch_.path() / name; }

  // Runs reg on a pseudo-terminal, answers its question with `answer` once
  // "(Yes/No)" shows, and returns the exit status and what it printed.
  Result RegOnTerminal(const std::vector<std::string>& args, const std::string& answer) {
    std::string program = (zarvo::testing::BuildDir() / "bin" / "reg").string();
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::execv(program.c_str(), argv.data());
      _exit(127);
    }
    Result r;
    bool answered = false;
    char buffer[512];
    while (true) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;  // bounds a hang only
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      r.out.append(buffer, static_cast<std::size_t>(n));
      if (!answered && r.out.find("(Yes/No)") != std::string::npos) {
        std::string line = answer + "\n";
        EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        answered = true;
      }
    }
    ::close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(answered) << r.out;
    return r;
  }

 private:
  zarvo::testing::TempDir scratch_;
};

struct TypeCase {
  std::string name;
  std::string type;
  std::vector<std::string> extra;  // /s SEP
  std::string data;
  std::string shown;
};

const std::vector<TypeCase>& TypeCases() {
  static const std::vector<TypeCase> cases = {
      {"Descripci\xC3\xB3n", "REG_SZ", {}, "Conexi\xC3\xB3n de demostraci\xC3\xB3n", "Conexi\xC3\xB3n de demostraci\xC3\xB3n"},
      {"Ruta", "REG_EXPAND_SZ", {}, "%HOME%\\datos \xE2\x82\xAC", "%HOME%\\datos \xE2\x82\xAC"},
      {"Reintentos", "REG_DWORD", {}, "3", "0x3"},
      {"M\xC3\xA1ximo", "REG_DWORD", {}, "0xFFFFFFFF", "0xffffffff"},
      {"Grande", "REG_QWORD", {}, "0x123456789ABCDEF0", "0x123456789abcdef0"},
      {"Clave", "REG_BINARY", {}, "00FF10a5", "00FF10A5"},
      {"Lista", "REG_MULTI_SZ", {}, "uno\\0d\xC3\xB3s\\0tres", "uno\\0d\xC3\xB3s\\0tres"},
      {"Otra lista", "REG_MULTI_SZ", {"/s", ";"}, "a;\xC3\xB1", "a\\0\xC3\xB1"},
      {"Vac\xC3\xADo", "REG_NONE", {}, "", ""},
  };
  return cases;
}


TEST_F(RegTool, AddAndQueryEveryType) {
  const std::string key = "HKCU\\Software\\Orvo\\Conexi\xC3\xB3n";
  for (const auto& c : TypeCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"add", key, "/v", c.name, "/t", c.type, "/d", c.data, "/f"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ExpectOk(args);
    Result r = Reg({"query", key, "/v", c.name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\Orvo\\Conexi\xC3\xB3n\n    " + c.name + "    " + c.type + "    " +
                         c.shown + "\n\n");
  }
  // What reg stored is what the API reads, as wide text.
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvo\\Conexi\u00F3n", 0, KEY_READ, &h), ERROR_SUCCESS);
  char16_t buffer[64] = {};
  DWORD size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(h, u"DESCRIPCI\u00D3N", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"Conexi\u00F3n de demostraci\u00F3n");
  char ansi[64] = {};
  size = sizeof ansi;
  ASSERT_EQ(RegQueryValueExA(h, "Descripci\xF3n", nullptr, nullptr, reinterpret_cast<BYTE*>(ansi), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(ansi, "Conexi\xF3n de demostraci\xF3n");
  RegCloseKey(h);
}

TEST_F(RegTool, QueryLayout) {
  ExpectOk({"add", "HKCU\\Software\\Orvo", "/ve", "/d", "principal", "/f"});
  ExpectOk({"add", "HKCU\\Software\\Orvo", "/v", "Reintentos", "/t", "REG_DWORD", "/d", "3", "/f"});
  ExpectOk({"add", "HKCU\\Software\\Orvo\\Demo", "/v", "Creada por", "/d", "ana", "/f"});
  ExpectOk({"add", "HKCU\\Software\\Orvo\\Vac\xC3\xAD" "a"});

  Result flat = Reg({"query", "hkey_current_user\\software\\orvo"});
  EXPECT_EQ(flat.status, 0);
  EXPECT_EQ(flat.out,
            "\nHKEY_CURRENT_USER\\software\\orvo\n"
            "    (Default)    REG_SZ    principal\n"
            "    Reintentos    REG_DWORD    0x3\n"
            "\n"
            "HKEY_CURRENT_USER\\software\\orvo\\Demo\n"
            "HKEY_CURRENT_USER\\software\\orvo\\Vac\xC3\xAD" "a\n");

  Result deep = Reg({"query", "HKCU\\Software\\Orvo", "/s"});
  EXPECT_EQ(deep.out,
            "\nHKEY_CURRENT_USER\\Software\\Orvo\n"
            "    (Default)    REG_SZ    principal\n"
            "    Reintentos    REG_DWORD    0x3\n"
            "\n"
            "HKEY_CURRENT_USER\\Software\\Orvo\\Demo\n"
            "    Creada por    REG_SZ    ana\n"
            "\n"
            "HKEY_CURRENT_USER\\Software\\Orvo\\Vac\xC3\xAD" "a\n"
            "\n");

  Result search = Reg({"query", "HKCU\\Software", "/v", "creada por", "/s"});
  EXPECT_EQ(search.status, 0);
  EXPECT_EQ(search.out,
            "\nHKEY_CURRENT_USER\\Software\\Orvo\\Demo\n"
            "    Creada por    REG_SZ    ana\n"
            "\n"
            "End of search: 1 match(es) found.\n");

  Result unset = Reg({"query", "HKCU\\Software\\Orvo\\Demo", "/ve"});
  EXPECT_EQ(unset.out, "\nHKEY_CURRENT_USER\\Software\\Orvo\\Demo\n    (Default)    REG_SZ    (value not set)\n\n");
}

TEST_F(RegTool, ExportAndImportRoundTripEveryType) {
  const std::string key = "HKCU\\Software\\Orvo\\Conexi\xC3\xB3n";
  for (const auto& c : TypeCases()) {
    std::vector<std::string> args = {"add", key, "/v", c.name, "/t", c.type, "/d", c.data, "/f"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ExpectOk(args);
  }
  ExpectOk({"add", key + "\\Sub\\Deeper", "/ve", "/d", "abajo", "/f"});
  // A string the quoted form cannot carry, written through the API.
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvo\\Conexi\u00F3n", 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
  const char16_t lines[] = u"uno\r\ndos";
  ASSERT_EQ(RegSetValueExW(h, u"L\u00EDneas", 0, REG_SZ, reinterpret_cast<const BYTE*>(lines), sizeof lines),
            ERROR_SUCCESS);
  RegCloseKey(h);

  Result before = Reg({"query", "HKCU\\Software\\Orvo", "/s"});
  ASSERT_EQ(before.status, 0);
  ExpectOk({"export", "HKCU\\Software\\Orvo", file("orvo.reg").string()});
  std::string exported = ReadFile(file("orvo.reg"));
  EXPECT_EQ(exported.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Orvo]\n", 0), 0u);
  EXPECT_NE(exported.find("[HKEY_CURRENT_USER\\Software\\Orvo\\Conexi\xC3\xB3n]\n\"Descripci\xC3\xB3n\"=\"Conexi\xC3\xB3n"),
            std::string::npos);
  EXPECT_NE(exported.find("\"Reintentos\"=dword:00000003\n"), std::string::npos);
  EXPECT_NE(exported.find("\"Ruta\"=hex(2):"), std::string::npos);
  EXPECT_NE(exported.find("\"Lista\"=hex(7):"), std::string::npos);
  EXPECT_NE(exported.find("\"Grande\"=hex(b):f0,de,bc,9a,78,56,34,12\n"), std::string::npos);
  EXPECT_NE(exported.find("\"Clave\"=hex:00,ff,10,a5\n"), std::string::npos);
  EXPECT_NE(exported.find("\"Vac\xC3\xADo\"=hex(0):\n"), std::string::npos);
  EXPECT_NE(exported.find("\"L\xC3\xADneas\"=hex(1):"), std::string::npos);

  ExpectOk({"delete", "HKCU\\Software\\Orvo", "/f"});
  ExpectFailure({"query", "HKCU\\Software\\Orvo"}, "unable to find");
  ExpectOk({"import", file("orvo.reg").string()});
  Result after = Reg({"query", "HKCU\\Software\\Orvo", "/s"});
  EXPECT_EQ(after.out, before.out);

  // Exporting again gives the same file.
  ExpectOk({"export", "HKCU\\Software\\Orvo", file("again.reg").string()});
  EXPECT_EQ(ReadFile(file("again.reg")), exported);
}

TEST_F(RegTool, ImportAppliesDeletionsAndRefusesBadFilesWhole) {
  ExpectOk({"add", "HKCU\\Software\\Old\\Child", "/f"});
  ExpectOk({"add", "HKCU\\Software\\Keep", "/v", "gone", "/d", "x", "/f"});
  {
    std::ofstream out(file("changes.reg"), std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[-HKEY_CURRENT_USER\\Software\\Old]\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Keep]\r\n"
           "\"gone\"=-\r\n"
           "\"new\"=\"nuevo\"\r\n";
  }
  ExpectOk({"import", file("changes.reg").string()});
  ExpectFailure({"query", "HKCU\\Software\\Old"}, "unable to find");
  Result keep = Reg({"query", "HKCU\\Software\\Keep"});
  EXPECT_EQ(keep.out, "\nHKEY_CURRENT_USER\\Software\\Keep\n    new    REG_SZ    nuevo\n\n");

  {
    std::ofstream out(file("bad.reg"), std::ios::binary);
    out << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_CURRENT_USER\\Software\\Partial]\n"
           "\"ok\"=\"1\"\n"
           "\"broken\"=dword:xyz\n";
  }
  ExpectFailure({"import", file("bad.reg").string()}, "line 5");
  ExpectFailure({"query", "HKCU\\Software\\Partial"}, "unable to find");
  {
    std::ofstream out(file("root.reg"), std::ios::binary);
    out << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Fine]\n[HKEY_NOWHERE\\x]\n";
  }
  ExpectFailure({"import", file("root.reg").string()}, "Invalid key name");
  ExpectFailure({"query", "HKCU\\Software\\Fine"}, "unable to find");
  ExpectFailure({"import", file("missing.reg").string()}, "Cannot open");
}

TEST_F(RegTool, WithoutATerminalNothingIsOverwrittenOrDeletedUnasked) {
  ExpectOk({"add", "HKCU\\Software\\Orvo", "/v", "v", "/d", "first", "/f"});
  ExpectFailure({"add", "HKCU\\Software\\Orvo", "/v", "V", "/d", "second"}, "use /f");
  ExpectFailure({"delete", "HKCU\\Software\\Orvo", "/v", "v"}, "use /f");
  ExpectFailure({"delete", "HKCU\\Software\\Orvo"}, "use /f");
  ExpectFailure({"delete", "HKCU\\Software\\Orvo", "/va"}, "use /f");
  Result r = Reg({"query", "HKCU\\Software\\Orvo", "/v", "v"});
  EXPECT_NE(r.out.find("REG_SZ    first"), std::string::npos);
  // A new value needs no confirmation.
  ExpectOk({"add", "HKCU\\Software\\Orvo", "/v", "other", "/d", "x"});

  ExpectOk({"export", "HKCU\\Software", file("x.reg").string()});
  std::string first = ReadFile(file("x.reg"));
  ExpectOk({"add", "HKCU\\Software\\Orvo", "/v", "more", "/d", "y", "/f"});
  ExpectFailure({"export", "HKCU\\Software", file("x.reg").string()}, "use /y");
  EXPECT_EQ(ReadFile(file("x.reg")), first);
  ExpectOk({"export", "HKCU\\Software", file("x.reg").string(), "/y"});
  EXPECT_NE(ReadFile(file("x.reg")), first);
}

TEST_F(RegTool, OnATerminalItAsksFirst) {
  ExpectOk({"add", "HKCU\\Software\\Ask", "/v", "v", "/d", "first", "/f"});
  Result no = RegOnTerminal({"add", "HKCU\\Software\\Ask", "/v", "v", "/d", "second"}, "n");
  EXPECT_EQ(no.status, 1);
  EXPECT_NE(no.out.find("Value v exists, overwrite? (Yes/No)"), std::string::npos) << no.out;
  EXPECT_NE(no.out.find("cancelled"), std::string::npos) << no.out;
  EXPECT_NE(Reg({"query", "HKCU\\Software\\Ask", "/v", "v"}).out.find("first"), std::string::npos);

  Result yes = RegOnTerminal({"add", "HKCU\\Software\\Ask", "/v", "v", "/d", "second"}, "yes");
  EXPECT_EQ(yes.status, 0) << yes.out;
  EXPECT_NE(Reg({"query", "HKCU\\Software\\Ask", "/v", "v"}).out.find("second"), std::string::npos);

  Result del = RegOnTerminal({"delete", "HKCU\\Software\\Ask"}, "Y");
  EXPECT_EQ(del.status, 0) << del.out;
  EXPECT_NE(del.out.find("Permanently delete the registry key HKEY_CURRENT_USER\\Software\\Ask? (Yes/No)"),
            std::string::npos)
      << del.out;
  ExpectFailure({"query", "HKCU\\Software\\Ask"}, "unable to find");
}

TEST_F(RegTool, DeleteForms) {
  ExpectOk({"add", "HKCU\\Software\\D", "/ve", "/d", "def", "/f"});
  ExpectOk({"add", "HKCU\\Software\\D", "/v", "a", "/d", "1", "/f"});
  ExpectOk({"add", "HKCU\\Software\\D", "/v", "b", "/d", "2", "/f"});
  ExpectOk({"add", "HKCU\\Software\\D\\Sub", "/f"});
  ExpectOk({"delete", "HKCU\\Software\\D", "/ve", "/f"});
  ExpectOk({"delete", "HKCU\\Software\\D", "/v", "A", "/f"});
  EXPECT_EQ(Reg({"query", "HKCU\\Software\\D"}).out,
            "\nHKEY_CURRENT_USER\\Software\\D\n    b    REG_SZ    2\n\nHKEY_CURRENT_USER\\Software\\D\\Sub\n");
  ExpectOk({"delete", "HKCU\\Software\\D", "/va", "/f"});
  EXPECT_EQ(Reg({"query", "HKCU\\Software\\D"}).out, "\nHKEY_CURRENT_USER\\Software\\D\nHKEY_CURRENT_USER\\Software\\D\\Sub\n");
  ExpectFailure({"delete", "HKCU\\Software\\D", "/v", "nothing", "/f"}, "unable to find");
  ExpectOk({"delete", "HKCU\\Software\\D", "/f"});
  ExpectFailure({"delete", "HKCU\\Software\\D", "/f"}, "unable to find");
  ExpectFailure({"delete", "HKCU", "/f"}, "root key");
}

TEST_F(RegTool, RootsInEveryFormAndClassesGoToTheMachineHive) {
  ExpectOk({"add", "HKEY_LOCAL_MACHINE\\Software\\M", "/v", "v", "/d", "m", "/f"});
  EXPECT_EQ(Reg({"query", "hklm\\software\\m", "/v", "v"}).status, 0);
  ExpectOk({"add", "HKCR\\Zarvo.Demo\\Clsid", "/ve", "/d", "{429C2821-BAD4-4C4B-B726-D7492B65579F}", "/f"});
  Result machine = Reg({"query", "HKLM\\Software\\Classes\\Zarvo.Demo\\Clsid", "/ve"});
  EXPECT_NE(machine.out.find("{429C2821-BAD4-4C4B-B726-D7492B65579F}"), std::string::npos);
  Result classes = Reg({"query", "HKEY_CLASSES_ROOT\\Zarvo.Demo\\Clsid", "/ve"});
  EXPECT_NE(classes.out.find("HKEY_CLASSES_ROOT\\Zarvo.Demo\\Clsid\n    (Default)    REG_SZ    {429C"),
            std::string::npos);
  ExpectFailure({"add", "HKU\\x", "/f"}, "Access is denied");
  ExpectFailure({"query", "HKXX\\Software"}, "Invalid key name");
  ExpectFailure({"query", "\\\\server\\HKLM\\Software"}, "Remote");
}

TEST_F(RegTool, BadArgumentsFailWithOneLine) {
  ExpectFailure({}, "No operation");
  ExpectFailure({"frobnicate"}, "Unknown operation");
  ExpectFailure({"query"}, "Wrong number of arguments");
  ExpectFailure({"add", "HKCU\\Software\\X", "/v", "n", "/t", "REG_FLOAT", "/d", "1", "/f"}, "Invalid type");
  ExpectFailure({"add", "HKCU\\Software\\X", "/v", "n", "/t", "REG_DWORD", "/d", "12x", "/f"}, "Invalid number");
  ExpectFailure({"add", "HKCU\\Software\\X", "/v", "n", "/t", "REG_DWORD", "/d", "4294967296", "/f"}, "out of range");
  ExpectFailure({"add", "HKCU\\Software\\X", "/v", "n", "/t", "REG_BINARY", "/d", "abc", "/f"}, "even number");
  ExpectFailure({"add", "HKCU\\Software\\X", "/v", "n", "/ve", "/f"}, "only one of");
  ExpectFailure({"add", "HKCU\\Software\\X", "/v"}, "needs a value");
  ExpectFailure({"add", "HKCU\\Software\\X\\\\Y", "/f"}, "Invalid key or value name");
  ExpectFailure({"query", "HKCU\\Software\\X"}, "unable to find");  // nothing above was written
  Result help = Reg({"/?"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("reg query KEY"), std::string::npos);
  EXPECT_EQ(Reg({"add", "/?"}).status, 0);
}

// ---- hostile input

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST_F(RegTool, TheRegistrysOwnExplanationFollowsTheMessageOnTheSameLine) {
  const char* previous = std::getenv("ZARVO_REGISTRY_MOUNTS");
  const std::string restore = previous ? previous : "";
  const fs::path table = file("registry-mounts.conf");
  setenv("ZARVO_REGISTRY_MOUNTS", table.c_str(), 1);
  // A mount whose server nobody listens on.
  WriteBytes(table, "HKCU\\Software\\Fleet = host=127.0.0.1 port=1 dbname=registry connect_timeout=2\n");
  ExpectFailure({"query", "HKCU\\Software\\Fleet\\Definitions"},
                "ERROR: The storage of the key could not be reached: registry mount "
                "HKEY_CURRENT_USER\\Software\\Fleet");
  ExpectFailure({"add", "HKCU\\Software\\Fleet\\Definitions", "/f"}, "registry mount HKEY_CURRENT_USER");
  ExpectOk({"add", "HKCU\\Software\\Local", "/f"});
  WriteBytes(table, "HKCU\\Software\\Fleet = host=db password=s3cret\n");
  Result refused = Reg({"query", "HKCU\\Software\\Local"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ERROR: The registry hive file is not a registry database: registry mount table " +
                             table.string() +
                             ", line 1: the connection holds a password; put it in the password file or a service "
                             "file.\n");
  if (previous) {
    setenv("ZARVO_REGISTRY_MOUNTS", restore.c_str(), 1);
  } else {
    unsetenv("ZARVO_REGISTRY_MOUNTS");
  }
}

TEST_F(RegTool, AFailedImportChangesNothingInAnyHive) {
  const std::string head =
      "Windows Registry Editor Version 5.00\n\n"
      "[-HKEY_CURRENT_USER\\Software\\Base]\n\n"
      "[HKEY_CURRENT_USER\\Software\\Partial]\n\"v\"=\"1\"\n\n";
  std::string deep = "HKEY_CLASSES_ROOT";
  for (int i = 0; i < 511; ++i) deep += "\\d";  // within the file's limit; too deep below Software\Classes
  struct Case {
    const char* what;
    std::string tail;
    const char* message;
  };
  const Case cases[] = {
      {"key name of 256 characters", "[HKEY_CURRENT_USER\\Software\\" + std::string(256, 'k') + "]\n", "line 8"},
      {"value name of 16,384 characters", "[HKEY_CURRENT_USER\\Software\\Other]\n\"" + std::string(16384, 'n') + "\"=\"x\"\n",
       "line 9"},
      {"empty key name component", "[HKEY_CURRENT_USER\\Software\\a\\\\b]\n", "line 8"},
      {"key deeper than 512 levels", "[" + deep + "\\d\\d]\n", "line 8"},
      {"key too deep once placed in its hive", "[" + deep + "]\n", "Invalid key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectOk({"add", "HKCU\\Software\\Base\\Child", "/v", "kept", "/d", "yes", "/f"});
    WriteBytes(file("bad.reg"), head + c.tail);
    ExpectFailure({"import", file("bad.reg").string()}, c.message);
    Result base = Reg({"query", "HKCU\\Software\\Base\\Child", "/v", "kept"});
    EXPECT_EQ(base.status, 0) << base.err;
    ExpectFailure({"query", "HKCU\\Software\\Partial"}, "unable to find");
  }
}

TEST_F(RegTool, AnImportIntoAReadOnlyHiveChangesNoHive) {
  ExpectOk({"add", "HKCU\\Software\\Base", "/v", "kept", "/d", "yes", "/f"});
  ExpectOk({"add", "HKLM\\Software\\Machine", "/f"});
  ASSERT_EQ(::chmod((registry_dir() / "machine.db").c_str(), 0444), 0);
  WriteBytes(file("mixed.reg"),
             "Windows Registry Editor Version 5.00\n\n[-HKEY_CURRENT_USER\\Software\\Base]\n\n"
             "[HKEY_CURRENT_USER\\Software\\Partial]\n\n[HKEY_LOCAL_MACHINE\\Software\\Machine\\New]\n");
  ExpectFailure({"import", file("mixed.reg").string()}, "Access is denied");
  EXPECT_EQ(Reg({"query", "HKCU\\Software\\Base", "/v", "kept"}).status, 0);
  ExpectFailure({"query", "HKCU\\Software\\Partial"}, "unable to find");
}

TEST_F(RegTool, ANulInsideANameIsAMalformedLine) {
  ExpectOk({"add", "HKCU\\Software\\Important\\Sub", "/v", "kept", "/d", "yes", "/f"});
  using namespace std::string_literals;
  const std::string files[] = {
      "Windows Registry Editor Version 5.00\n\n[-HKEY_CURRENT_USER\\Software\\Important\0\\Junk\\Harmless]\n"s,
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Important]\n\"v\0x\"=\"1\"\n"s,
  };
  for (const std::string& bytes : files) {
    WriteBytes(file("nul.reg"), bytes);
    ExpectFailure({"import", file("nul.reg").string()}, "NUL");
    EXPECT_EQ(Reg({"query", "HKCU\\Software\\Important\\Sub", "/v", "kept"}).status, 0);
    ExpectFailure({"query", "HKCU\\Software\\Important", "/v", "v"}, "unable to find");
  }
}

// A hive made before keys were limited to 512 levels may hold a deeper chain:
// the tools walk it with a stack that does not grow with the depth.
TEST_F(RegTool, TreesDeeperThanTheStackAllowsAreQueriedAndExported) {
  constexpr int kLevels = 3000;
  ExpectOk({"add", "HKCU\\Software\\Deep", "/f"});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((registry_dir() / "user.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 30000);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* add = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO keys(parent, name, folded) SELECT coalesce(?1, (SELECT id FROM keys"
                               " WHERE folded = x'6400650065007000')), x'6400', x'6400' RETURNING id",
                               -1, &add, nullptr),
            SQLITE_OK);
  for (int level = 0; level < kLevels; ++level) {
    ASSERT_EQ(sqlite3_step(add), SQLITE_ROW) << sqlite3_errmsg(db);
    sqlite3_int64 id = sqlite3_column_int64(add, 0);
    sqlite3_reset(add);
    sqlite3_bind_int64(add, 1, id);
  }
  sqlite3_finalize(add);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  constexpr rlim_t kSmallStack = 512 * 1024;
  Result query = RegThrough({}, {"query", "HKCU\\Software\\Deep", "/s"}, kSmallStack);
  EXPECT_EQ(query.status, 0) << query.err;
  std::size_t lines = 0;
  for (char c : query.out) lines += c == '\n';
  EXPECT_GE(lines, static_cast<std::size_t>(kLevels));
  Result exported = RegThrough({}, {"export", "HKCU\\Software\\Deep", file("deep.reg").string()}, kSmallStack);
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(ReadFile(file("deep.reg")).find(std::string("\\d") + "]"), std::string::npos);
}

TEST_F(RegTool, FailuresOfTheFileSystemAreOneLineNotAnAbort) {
  ExpectOk({"add", "HKCU\\Software\\X", "/f"});
  fs::create_directory(file("a-directory"));
  ExpectFailure({"import", file("a-directory").string()}, "not a regular file");
  ASSERT_EQ(::mkfifo(file("a-fifo").c_str(), 0600), 0);
  ExpectFailure({"import", file("a-fifo").string()}, "not a regular file");
  ExpectFailure({"export", "HKCU\\Software\\X", file(std::string(300, 'n') + ".reg").string()}, "Cannot write");
  ExpectOk({"export", "HKCU\\Software\\X", file(std::string(251, 'n') + ".reg").string()});  // at the limit
  WriteBytes(file("plain"), "x");
  ExpectFailure({"export", "HKCU\\Software\\X", (file("plain") / "x.reg").string()}, "Cannot write");
}

TEST_F(RegTool, ExportNeverWritesThroughALinkPlacedBesideTheTarget) {
  ExpectOk({"add", "HKCU\\Software\\X", "/v", "v", "/d", "exported", "/f"});
  zarvo::testing::TempDir shared;
  fs::path victim = shared.path() / "victim";
  WriteBytes(victim, "precious");
  fs::path target = shared.path() / "out.reg";
  // The name the export once used for its temporary file, and a dangling link.
  fs::create_symlink(victim, target.string() + ".reg-tmp");
  fs::create_symlink(shared.path() / "nowhere", target.string() + ".tmp");
  ExpectOk({"export", "HKCU\\Software\\X", target.string()});
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_FALSE(fs::exists(shared.path() / "nowhere"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_NE(ReadFile(target).find("\"v\"=\"exported\""), std::string::npos);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(shared.path())) entries += entry.path().empty() ? 0 : 1;
  EXPECT_EQ(entries, 4u);  // victim, two links, out.reg: no temporary file left
}

TEST_F(RegTool, TheHiveFileAloneHoldsEveryChangeOnceTheToolHasExited) {
  ExpectOk({"add", "HKCU\\Software\\Fold", "/v", "v", "/d", "kept", "/f"});
  zarvo::testing::TempDir copy;
  fs::copy_file(registry_dir() / "user.db", copy.path() / "user.db");
  setenv("ZARVO_REGISTRY_DIR", copy.path().c_str(), 1);
  Result r = Reg({"query", "HKCU\\Software\\Fold", "/v", "v"});
  setenv("ZARVO_REGISTRY_DIR", registry_dir().c_str(), 1);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kept"), std::string::npos);
}

// The owner of a hive made read-only, in a directory made read-only, reads it
// as any user would: not as root, whom no permission stops.
TEST_F(RegTool, AnUnprivilegedOwnerReadsAReadOnlyHiveInAReadOnlyDirectory) {
  ExpectOk({"add", "HKCU\\Software\\Orvo", "/v", "v", "/d", "guardada", "/f"});
  // As a hive is found after a clean shutdown, or copied alone: without its
  // journal files, which a reader in this directory cannot make.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((registry_dir() / "user.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  fs::remove(registry_dir() / "user.db-wal");
  fs::remove(registry_dir() / "user.db-shm");
  std::vector<std::string> as_owner;
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    for (const auto& entry : fs::directory_iterator(registry_dir())) {
      ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chown(registry_dir().c_str(), kNobody, kNobody), 0);
    as_owner = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  ASSERT_EQ(::chmod((registry_dir() / "user.db").c_str(), 0400), 0);
  ASSERT_EQ(::chmod(registry_dir().c_str(), 0500), 0);
  Result r = RegThrough(as_owner, {"query", "HKCU\\Software\\Orvo", "/v", "v"});
  Result write = RegThrough(as_owner, {"add", "HKCU\\Software\\Orvo", "/v", "w", "/d", "x", "/f"});
  ::chmod(registry_dir().c_str(), 0700);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("guardada"), std::string::npos);
  EXPECT_EQ(write.status, 1);
  EXPECT_NE(write.err.find("Access is denied"), std::string::npos) << write.err;
}

// ---- below a mount

// reg on a subtree mounted from the test server at HKCU\Software\Fleet; the
// reg processes inherit the mount table and the password file.
class RegToolBelowAMount : public RegTool {
 protected:
  void SetUp() override {
    RegTool::SetUp();
    ZARVO_REQUIRE_PG_TEST_SERVER();
    mount_.emplace(*zarvo::testing::PgTestServerFromEnvironment(), "HKEY_CURRENT_USER\\Software\\Fleet",
                   mount_dir_.path());
  }
  void TearDown() override {
    mount_.reset();
    RegTool::TearDown();
  }

  // reg as another machine runs it: hives of its own, the same mount.
  Result RegOnAnotherMachine(const std::vector<std::string>& args) {
    zarvo::testing::TempDir other_hives;
    setenv("ZARVO_REGISTRY_DIR", other_hives.path().c_str(), 1);
    Result r = Reg(args);
    setenv("ZARVO_REGISTRY_DIR", registry_dir().c_str(), 1);
    return r;
  }

 private:
  zarvo::testing::TempDir mount_dir_;
  std::optional<zarvo::testing::MountedSubtree> mount_;
};

TEST_F(RegToolBelowAMount, EveryCommandWorksBelowAMount) {
  const std::string key = "HKCU\\Software\\Fleet\\Conexiones\\Demo";
  const std::string listing =
      "\nHKEY_CURRENT_USER\\Software\\Fleet\\Conexiones\n"
      "\nHKEY_CURRENT_USER\\Software\\Fleet\\Conexiones\\Demo\n"
      "    Descripci\xC3\xB3n    REG_SZ    Conexi\xC3\xB3n de demostraci\xC3\xB3n\n"
      "    Reintentos    REG_DWORD    0x3\n"
      "\n";
  const std::string exported = file("fleet.reg").string();
  const std::string done = "The operation completed successfully.\n";
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;  // all of standard output when the command succeeds, part of the error line when not
  };
  const Step steps[] = {
      {{"add", key, "/v", "Descripci\xC3\xB3n", "/d", "Conexi\xC3\xB3n de demostraci\xC3\xB3n", "/f"}, 0, done},
      {{"add", key, "/v", "Reintentos", "/t", "REG_DWORD", "/d", "3", "/f"}, 0, done},
      {{"query", "HKCU\\Software\\Fleet\\Conexiones", "/s"}, 0, listing},
      {{"export", "HKCU\\Software\\Fleet\\Conexiones", exported}, 0, done},
      {{"delete", "HKCU\\Software\\Fleet\\Conexiones", "/f"}, 0, done},
      {{"query", "HKCU\\Software\\Fleet\\Conexiones"}, 1, "unable to find"},
      {{"import", exported}, 0, done},
      {{"query", "HKCU\\Software\\Fleet\\Conexiones", "/s"}, 0, listing},
      {{"delete", key, "/v", "reintentos", "/f"}, 0, done},
      {{"query", key, "/v", "Reintentos"}, 1, "unable to find"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[1]);
    if (step.status == 0) {
      Result r = Reg(step.args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, step.out);
    } else {
      ExpectFailure(step.args, step.out);
    }
  }
  EXPECT_NE(ReadFile(exported).find("[HKEY_CURRENT_USER\\Software\\Fleet\\Conexiones\\Demo]\n"), std::string::npos);
  // What reg wrote is in the mounted store, not in this machine's hive.
  Result elsewhere = RegOnAnotherMachine({"query", key});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
  EXPECT_NE(elsewhere.out.find("Conexi\xC3\xB3n de demostraci\xC3\xB3n"), std::string::npos) << elsewhere.out;
}

// An import that fails part way, after writing below the mount, changes
// nothing: not in the mounted store, not in the local hives it wrote too.
TEST_F(RegToolBelowAMount, AFailedImportChangesNothingBelowAMount) {
  ExpectOk({"add", "HKLM\\Software\\Machine", "/f"});
  const std::string head =
      "Windows Registry Editor Version 5.00\n\n"
      "[-HKEY_CURRENT_USER\\Software\\Fleet\\Base]\n\n"
      "[-HKEY_CURRENT_USER\\Software\\Local]\n\n"
      "[HKEY_CURRENT_USER\\Software\\Fleet\\Partial]\n\"v\"=\"1\"\n\n";
  std::string deep = "HKEY_CLASSES_ROOT";
  for (int i = 0; i < 511; ++i) deep += "\\d";  // too deep once placed below Software\Classes
  struct Case {
    const char* what;
    std::string tail;
    bool machine_hive_read_only;
    const char* message;
  };
  const Case cases[] = {
      {"malformed value line", "[HKEY_CURRENT_USER\\Software\\Fleet\\Other]\n\"broken\"=dword:xyz\n", false,
       "line 11"},
      {"key too deep once placed in its hive", "[" + deep + "]\n", false, "Invalid key"},
      {"local hive refusing its part", "[HKEY_LOCAL_MACHINE\\Software\\Machine\\New]\n", true, "Access is denied"},
  };
  const fs::path machine_hive = registry_dir() / "machine.db";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectOk({"add", "HKCU\\Software\\Fleet\\Base\\Child", "/v", "kept", "/d", "yes", "/f"});
    ExpectOk({"add", "HKCU\\Software\\Local", "/v", "kept", "/d", "yes", "/f"});
    WriteBytes(file("bad.reg"), head + c.tail);
    if (c.machine_hive_read_only) {
      ASSERT_EQ(::chmod(machine_hive.c_str(), 0444), 0);
    }
    ExpectFailure({"import", file("bad.reg").string()}, c.message);
    ::chmod(machine_hive.c_str(), 0600);
    Result mounted = Reg({"query", "HKCU\\Software\\Fleet\\Base\\Child", "/v", "kept"});
    EXPECT_EQ(mounted.status, 0) << mounted.err;
    Result local = Reg({"query", "HKCU\\Software\\Local", "/v", "kept"});
    EXPECT_EQ(local.status, 0) << local.err;
    ExpectFailure({"query", "HKCU\\Software\\Fleet\\Partial"}, "unable to find");
  }
}

}  // namespace
