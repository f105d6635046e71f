// connection_bench: prints, from one run,
//   - Save + Load of one record through OrvoConnection against the floor of
//     the same registry calls (create/open, three writes or three sized
//     reads, close) plus EncryptString + DecryptString (goal: at most 1.3x);
//   - Active := true, ExecuteSQL('SELECT 1'), Active := false on SQLite
//     against Open, Execute, Close on the database component alone (goal: at
//     most 1.2x).
// Each figure is the best of several timed runs, the two sides alternating; the hives live in a fresh
// temporary directory.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ZarvoConnections_TLB.h"
#include "automation/bstr.h"
#include "automation/variant.h"
#include "com/coapi.h"
#include "com/com_ptr.h"
#include "com/initialization.h"
#include "crypto/orvo_crypto_utils.h"
#include "registry/registry.h"
#include "text/code_page.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarvo::automation::Bstr;
using zarvo::com::ComPtr;

constexpr char16_t kConnectionString[] =
    u"Provider=PostgreSQL;Host=db.example.org;Port=5432;Database=ventas;User ID=aplicacion;Password=s3creta!";
constexpr char kRecordPath[] = "Software\\Orvo\\Bench\\{6B1E0C52-0000-4000-8000-00000000B0B0}";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "connection_bench: %s\n", what.c_str());
  std::exit(1);
}
void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Fail(std::string(what) + " failed");
}

// One timed run of at least ~100 ms, in seconds per call.
template <typename F>
double TimedRun(F& f) {
  int calls = 0;
  const auto start = Clock::now();
  double elapsed;
  do {
    f();
    ++calls;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < 0.1);
  return elapsed / calls;
}

struct Timings {
  double floor = 1e30;
  double measured = 1e30;
};

// The best of several runs of each, alternating, so that a slow spell of the
// machine falls on both sides alike.
template <typename Floor, typename Measured>
Timings BestOf(Floor&& floor, Measured&& measured) {
  Timings best;
  for (int round = 0; round < 9; ++round) {
    best.floor = std::min(best.floor, TimedRun(floor));
    best.measured = std::min(best.measured, TimedRun(measured));
  }
  return best;
}

void Report(const char* what, double floor, double measured, const char* goal) {
  std::printf("%-44s floor %8.1f us   connection %8.1f us   ratio %.2f %s\n", what, floor * 1e6, measured * 1e6,
              measured / floor, goal);
}

void Register(const char* library) {
  const auto path = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lib" / library;
  void* handle = dlopen(path.c_str(), RTLD_NOW);
  if (handle == nullptr) Fail(dlerror());
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
  if (reg == nullptr) Fail("no DllRegisterServer");
  Check(reg(), "DllRegisterServer");
}

// The registry calls Save and Load make, with the codec, and nothing else.
void FloorSaveLoad() {
  const std::string protected_text = zarvo::crypto::EncryptString(kConnectionString, u"clave");
  HKEY key = nullptr;
  Check(RegCreateKeyExA(HKEY_CURRENT_USER, kRecordPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
                ERROR_SUCCESS
            ? S_OK
            : E_FAIL,
        "RegCreateKeyExA");
  const std::string author = "Autor", description = "Descripcion de la conexion";
  RegSetValueExA(key, "Creada por", 0, REG_SZ, reinterpret_cast<const BYTE*>(author.c_str()),
                 static_cast<DWORD>(author.size() + 1));
  RegSetValueExA(key, "Descripci\xF3n", 0, REG_SZ, reinterpret_cast<const BYTE*>(description.c_str()),
                 static_cast<DWORD>(description.size() + 1));
  RegSetValueExA(key, "ConnectionString", 0, REG_SZ, reinterpret_cast<const BYTE*>(protected_text.c_str()),
                 static_cast<DWORD>(protected_text.size() + 1));
  RegCloseKey(key);

  Check(RegOpenKeyExA(HKEY_CURRENT_USER, kRecordPath, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS ? S_OK : E_FAIL,
        "RegOpenKeyExA");
  std::string read[3];
  const char* names[] = {"Creada por", "Descripci\xF3n", "ConnectionString"};
  for (int i = 0; i < 3; ++i) {
    DWORD type = 0, size = 0;
    RegQueryValueExA(key, names[i], nullptr, &type, nullptr, &size);
    read[i].resize(size);
    RegQueryValueExA(key, names[i], nullptr, &type, reinterpret_cast<BYTE*>(read[i].data()), &size);
  }
  RegCloseKey(key);
  const std::string plain = zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(read[2].c_str()), u"clave");
  if (plain.size() < 10) Fail("floor decrypted nothing");
}

ComPtr<IOrvoConnection> PlacedConnection() {
  ComPtr<IOrvoConnection> connection;
  Check(CoCreateInstance(CLSID_OrvoConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvoConnection,
                         connection.put_void()),
        "creating OrvoConnection");
  zarvo::automation::Variant root(static_cast<LONG>(0x80000001u));
  Check(connection->put_RootKey(root.get()), "RootKey");
  Check(connection->put_RegistryKey(Bstr(u"Software\\Orvo\\Bench").get()), "RegistryKey");
  Check(connection->put_GUID(Bstr(u"{6B1E0C52-0000-4000-8000-00000000B0B1}").get()), "GUID");
  Check(connection->put_Password(Bstr(u"clave").get()), "Password");
  Check(connection->put_Author(Bstr(u"Autor").get()), "Author");
  Check(connection->put_Description(Bstr(u"Descripcion de la conexion").get()), "Description");
  Check(connection->put_ConnectionString(Bstr(kConnectionString).get()), "ConnectionString");
  return connection;
}

void BenchRecord() {
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  auto object = [&] {
    VARIANT_BOOL saved = VARIANT_FALSE;
    Check(connection->Save(&saved), "Save");
    Check(connection->Load(), "Load");
  };
  const Timings t = BestOf(FloorSaveLoad, object);
  Report("Save + Load of one record", t.floor, t.measured, "(goal <= 1.3)");
}

void BenchDatabase(const std::filesystem::path& dir) {
  const std::u16string text =
      u"Provider=SQLite;Mode=ReadWriteCreate;Data Source=" + zarvo::text::Utf8ToWide((dir / "bench.db").string());
  const Bstr statement(u"SELECT 1"), empty(u"");
  ComPtr<_Connection> component;
  Check(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection, component.put_void()),
        "creating the component");
  auto alone = [&] {
    Check(component->Open(Bstr(text).get(), empty.get(), empty.get(), 0), "Open");
    zarvo::automation::Variant affected;
    ComPtr<_Recordset> rs;
    Check(component->Execute(statement.get(), affected.ptr(), 1, rs.put()), "Execute");
    rs.reset();
    Check(component->Close(), "Close");
  };
  ComPtr<IOrvoConnection> connection = PlacedConnection();
  Check(connection->put_ConnectionString(Bstr(text).get()), "ConnectionString");
  auto object = [&] {
    Check(connection->put_Active(VARIANT_TRUE), "Active := true");
    _Recordset* raw = nullptr;
    VARIANT_BOOL rows = VARIANT_FALSE;
    Check(connection->ExecuteSQL(statement.get(), &raw, &rows), "ExecuteSQL");
    ComPtr<_Recordset> rs;
    rs.attach(raw);
    rs.reset();
    Check(connection->put_Active(VARIANT_FALSE), "Active := false");
  };
  const Timings t = BestOf(alone, object);
  Report("Active, ExecuteSQL('SELECT 1'), close (SQLite)", t.floor, t.measured, "(goal <= 1.2)");
}

}  // namespace

int main() {
  char pattern[] = "/tmp/connection-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("no temporary directory");
  const std::filesystem::path dir = pattern;
  setenv("ZARVO_REGISTRY_DIR", dir.c_str(), 1);
  {
    zarvo::com::ThreadInitialization com;
    Register("libzado.so");
    Register("libZarvoConnections.so");
    BenchRecord();
    BenchDatabase(dir);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
