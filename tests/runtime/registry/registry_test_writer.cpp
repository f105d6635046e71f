// Helper for the multi-process registry tests. It writes values under
// HKEY_CURRENT_USER\KEY in the registry this process sees (the hives in
// ZARVO_REGISTRY_DIR, or a mount of ZARVO_REGISTRY_MOUNTS that KEY reaches):
//
//   registry_test_writer fill KEY PREFIX COUNT
//       writes PREFIX-0 .. PREFIX-(COUNT-1) as REG_DWORD i; exit status 0
//       when every call succeeded, else 1 (each failure on stderr).
//   registry_test_writer forever KEY PREFIX
//       writes PREFIX-0, PREFIX-1, ... as REG_SZ "data-i" and, after each
//       call that succeeded, writes "i\n" to stdout before the next write;
//       stops at the first failure (status 1) or when killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "registry/registry.h"

namespace {

int Fill(HKEY key, const std::string& prefix, long count) {
  int failures = 0;
  for (long i = 0; i < count; ++i) {
    std::string name = prefix + "-" + std::to_string(i);
    DWORD data = static_cast<DWORD>(i);
    LSTATUS rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "%s: error %ld\n", name.c_str(), static_cast<long>(rc));
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

int Forever(HKEY key, const std::string& prefix) {
  for (long i = 0;; ++i) {
    std::string name = prefix + "-" + std::to_string(i);
    // Big enough to span pages now and then, so a kill can land mid-write.
    std::string data = "data-" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 900, 'x');
    LSTATUS rc = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>(data.size() + 1));
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "%s: error %ld\n", name.c_str(), static_cast<long>(rc));
      return 1;
    }
    std::string line = std::to_string(i) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: registry_test_writer fill|forever KEY PREFIX [COUNT]\n");
    return 2;
  }
  std::string mode = argv[1];
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExA(HKEY_CURRENT_USER, argv[2], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot create %s: error %ld\n", argv[2], static_cast<long>(rc));
    return 1;
  }
  int status = 2;
  if (mode == "fill" && argc == 5) status = Fill(key, argv[3], std::atol(argv[4]));
  if (mode == "forever") status = Forever(key, argv[3]);
  RegCloseKey(key);
  return status;
}
