#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace zarvo::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zarvo-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void RegistrySandbox::SetUp() {
  if (const char* old = std::getenv("ZARVO_REGISTRY_DIR")) {
    previous_ = old;
    had_previous_ = true;
  }
  setenv("ZARVO_REGISTRY_DIR", dir_.path().c_str(), 1);
}

void RegistrySandbox::TearDown() {
  if (had_previous_) {
    setenv("ZARVO_REGISTRY_DIR", previous_.c_str(), 1);
  } else {
    unsetenv("ZARVO_REGISTRY_DIR");
  }
}

std::filesystem::path BuildDir() {
  // CTest sets ZARVO_BUILD_DIR, but only as the second entry of a list-valued
  // ENVIRONMENT property, which gtest_discover_tests (CMake 3.25) splits off;
  // the build directory this library was compiled for serves as the default.
  const char* dir = std::getenv("ZARVO_BUILD_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return ZARVO_DEFAULT_BUILD_DIR;
}

}  // namespace zarvo::testing
