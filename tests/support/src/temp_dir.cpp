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
  const char* dir = std::getenv("ZARVO_BUILD_DIR");
  return dir != nullptr && *dir != '\0' ? dir : ZARVO_BUILD_DIR_DEFAULT;
}

}  // namespace zarvo::testing
