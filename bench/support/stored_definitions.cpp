#include "stored_definitions.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "automation/bstr.h"
#include "automation/variant.h"
#include "com/coapi.h"
#include "crypto/orvo_crypto_utils.h"
#include "text/code_page.h"

namespace zarvo::bench {

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Fail(std::string(what) + " failed");
}

std::filesystem::path BuildDir() { return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path(); }

void RegisterServers() {
  for (const char* library : {"libzado.so", "libZarvoConnections.so"}) {
    void* handle = dlopen((BuildDir() / "lib" / library).c_str(), RTLD_NOW);
    if (handle == nullptr) Fail(dlerror());
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
    if (reg == nullptr) Fail(std::string("no DllRegisterServer in ") + library);
    Check(reg(), "DllRegisterServer");
  }
}

std::string GuidFor(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", i, i);
  return text;
}

void StoreDefinitions(int count, const std::string& key, const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / "records.reg";
  {
    std::ofstream out(file, std::ios::binary);
    out << "Windows Registry Editor Version 5.00\r\n\r\n[-" << key << "]\r\n\r\n";
    for (int i = 0; i < count; ++i) {
      const std::string text = "Provider=PostgreSQL;Host=db" + std::to_string(i) +
                               ".example.org;Database=ventas;User ID=aplicacion;Password=s3creta!";
      out << "[" << key << "\\" << GuidFor(i) << "]\r\n"
          << "\"Creada por\"=\"Autor " << i << "\"\r\n"
          << "\"Descripci\xC3\xB3n\"=\"Definici\xC3\xB3n n\xC3\xBAmero " << i << "\"\r\n"
          << "\"ConnectionString\"=\"" << crypto::EncryptString(text::Utf8ToWide(text), u"clave") << "\"\r\n\r\n";
    }
  }
  const std::string command = (BuildDir() / "bin" / "reg").string() + " import '" + file.string() + "' >/dev/null";
  if (std::system(command.c_str()) != 0) Fail("reg import into " + key + " failed");
}

com::ComPtr<IOrvoConnections> PlacedManager(std::uint32_t root, std::string_view key_path) {
  com::ComPtr<IOrvoConnections> manager;
  Check(CoCreateInstance(CLSID_OrvoConnections, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvoConnections,
                         manager.put_void()),
        "creating the manager");
  Check(manager->put_RootKey(automation::Variant(static_cast<LONG>(root)).get()), "RootKey");
  Check(manager->put_RegistryKey(automation::Bstr(text::Utf8ToWide(key_path)).get()), "RegistryKey");
  Check(manager->put_Password(automation::Bstr(u"clave").get()), "Password");
  return manager;
}

}  // namespace zarvo::bench
