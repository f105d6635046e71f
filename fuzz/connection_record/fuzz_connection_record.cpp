// Bad stored data must never crash a connection's Load: every input is
// written as one record (three values, each of a type the input picks) and
// loaded through a registered OrvoConnection. Load may fail with its error;
// nothing else is allowed.
//
// Input: a type byte, then the three values' bytes separated by 0xFE 0xFF.
// The hives live under /dev/shm when it exists, so that the registry's
// durable writes do not dominate the run.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ZarvoConnections_TLB.h"
#include "automation/bstr.h"
#include "automation/error_info.h"
#include "automation/variant.h"
#include "com/coapi.h"
#include "com/com_ptr.h"
#include "registry/registry.h"

namespace {

constexpr char kKeyPath[] = "Software\\Fuzz";
constexpr char kRecordPath[] = "Software\\Fuzz\\{F0220000-0000-4000-8000-000000000001}";

IOrvoConnection* connection = nullptr;

void Register(const char* library) {
  const auto path = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lib" / library;
  void* handle = dlopen(path.c_str(), RTLD_NOW);
  if (handle == nullptr) std::abort();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
  if (reg == nullptr || FAILED(reg())) std::abort();
}

void Setup() {
  const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/fuzz-record-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  setenv("ZARVO_REGISTRY_DIR", pattern.c_str(), 1);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) std::abort();
  Register("libzado.so");
  Register("libZarvoConnections.so");
  if (FAILED(CoCreateInstance(CLSID_OrvoConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvoConnection,
                              reinterpret_cast<void**>(&connection)))) {
    std::abort();
  }
  zarvo::automation::Variant root(static_cast<LONG>(0x80000001u));
  connection->put_RootKey(root.get());
  connection->put_RegistryKey(zarvo::automation::Bstr(u"Software\\Fuzz").get());
  connection->put_GUID(zarvo::automation::Bstr(u"{F0220000-0000-4000-8000-000000000001}").get());
  connection->put_Password(zarvo::automation::Bstr(u"clave").get());
}

std::vector<std::string_view> Split(std::string_view data) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = data.find("\xFE\xFF");
    if (at == std::string_view::npos || parts.size() == 2) break;
    parts.push_back(data.substr(0, at));
    data.remove_prefix(at + 2);
  }
  parts.push_back(data);
  while (parts.size() < 3) parts.emplace_back();
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (connection == nullptr) Setup();
  if (size == 0) return 0;
  static constexpr DWORD kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD};
  const std::uint8_t selector = bytes[0];
  const std::vector<std::string_view> values = Split({reinterpret_cast<const char*>(bytes) + 1, size - 1});
  const char* names[] = {"Creada por", "Descripci\xF3n", "ConnectionString"};

  RegDeleteTreeA(HKEY_CURRENT_USER, kKeyPath);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kRecordPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    std::abort();
  }
  for (int i = 0; i < 3; ++i) {
    DWORD type = kTypes[(selector >> (2 * i)) % 6];
    std::string data(values[i]);
    if (type == REG_DWORD) data.resize(4);
    if (type == REG_QWORD) data.resize(8);
    // A value is absent when the selector's top bit and its index agree.
    if ((selector & 0x80) && i == selector % 3) continue;
    RegSetValueExA(key, names[i], 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
  }
  RegCloseKey(key);
  connection->Load();
  SetErrorInfo(0, nullptr);
  return 0;
}
