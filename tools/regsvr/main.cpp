// regsvr [/u] [/s] LIBRARY
//
// Registers (or with /u unregisters) an in-process server by loading it and
// calling its DllRegisterServer (DllUnregisterServer). Prints one line on
// success unless /s; on failure prints one line on stderr and exits with 1.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "com/coapi.h"
#include "com/system_message.h"

namespace {

using EntryPoint = HRESULT (*)();

int Usage() {
  std::fprintf(stderr, "usage: regsvr [/u] [/s] LIBRARY\n");
  return 1;
}

bool IsOption(const char* arg, char letter) {
  return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == (letter - 'a' + 'A')) && arg[2] == '\0';
}

// Loading anything but a regular file could block (a FIFO) or read a device.
bool RefuseUnlessRegularFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "regsvr: cannot load %s: %s\n", path.c_str(), std::strerror(errno));
    return true;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "regsvr: cannot load %s: not a regular file\n", path.c_str());
    return true;
  }
  return false;
}

int Run(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    if (IsOption(argv[i], 'u')) {
      unregister = true;
    } else if (IsOption(argv[i], 's')) {
      silent = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      // "/x" is not rejected the same way: it may be an absolute path.
      std::fprintf(stderr, "regsvr: unknown option %s\n", argv[i]);
      return Usage();
    } else if (library.empty()) {
      library = argv[i];
    } else {
      return Usage();
    }
  }
  if (library.empty()) return Usage();

  // The library registers the path it was loaded from: make it absolute so
  // that the registration holds from any working directory.
  std::error_code ignored;
  const std::string path = std::filesystem::absolute(library, ignored).lexically_normal().string();
  const char* entry_name = unregister ? "DllUnregisterServer" : "DllRegisterServer";

  if (RefuseUnlessRegularFile(path)) return 1;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    std::fprintf(stderr, "regsvr: cannot load %s: %s\n", path.c_str(), reason != nullptr ? reason : "unknown error");
    return 1;
  }
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, entry_name));
  if (entry == nullptr) {
    std::fprintf(stderr, "regsvr: %s was loaded, but the entry point %s was not found.\n", path.c_str(), entry_name);
    dlclose(handle);
    return 1;
  }

  // Servers may use the component runtime while they register.
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const HRESULT hr = entry();
  if (SUCCEEDED(initialised)) CoUninitialize();
  dlclose(handle);

  if (FAILED(hr)) {
    const auto text = zarvo::com::SystemMessage(hr);
    std::fprintf(stderr, "regsvr: %s in %s failed with error 0x%08X%s%s\n", entry_name, path.c_str(),
                 static_cast<unsigned>(hr), text ? ": " : ".", text ? text->c_str() : "");
    return 1;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry_name, path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regsvr: %s\n", e.what());
    return 1;
  }
}
