/*
 * Sets up parameterized registry tests that run either against the local registry or against a
 * subtree mounted onto a schema on a test server. SetUp prepares the mount only for the mounted
 * backend, then opens the base key. TearDown closes that key before dropping the mount and the
 * sandbox, which reverses the setup order. FreshStore hands out a store that is not yet opened:
 * either a temporary hive directory named through an environment variable, or a fresh mounted
 * schema.
 */
#include "registry_backend.h"

#include <cstdlib>
#include <stdexcept>

#include "registry/failure_text.h"

namespace zarvo::testing {

namespace {

constexpr char kMountPoint[] = "HKEY_CURRENT_USER\\Software\\Fleet";

std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

class UnopenedHiveDirectory : public UnopenedStore {
 public:
  // The old value is captured before setenv overwrites it, so the destructor can restore it, or
  // unset the variable if it was absent.
  UnopenedHiveDirectory() : previous_(Variable("ZARVO_REGISTRY_DIR")) {
    setenv("ZARVO_REGISTRY_DIR", dir_.path().c_str(), 1);
  }
  ~UnopenedHiveDirectory() override {
    if (previous_) {
      setenv("ZARVO_REGISTRY_DIR", previous_->c_str(), 1);
    } else {
      unsetenv("ZARVO_REGISTRY_DIR");
    }
  }

 private:
  TempDir dir_;
  std::optional<std::string> previous_;
};

class UnopenedSchema : public UnopenedStore {
 public:
  // dir_ is declared before mount_, so it already exists when mount_ is built from its path and is
  // destroyed after the mount.
  explicit UnopenedSchema(const PgTestServer& server) : mount_(server, kMountPoint, dir_.path()) {}

 private:
  TempDir dir_;
  MountedSubtree mount_;
};

const char* NameOf(Backend backend) { return backend == Backend::Local ? "Local" : "Mounted"; }

}  // namespace

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) { return NameOf(info.param); }

void PrintTo(Backend backend, std::ostream* out) { *out << NameOf(backend); }

void RegistryBackendTest::SetUp() {
  RegistrySandbox::SetUp();
  if (mounted()) {
    ZARVO_REQUIRE_PG_TEST_SERVER();
    server_ = PgTestServerFromEnvironment();
    try {
      mount_ = std::make_unique<MountedSubtree>(*server_, kMountPoint, mount_dir_.path());
    } catch (const std::exception& e) {
      // GTEST_FAIL returns from SetUp here, so the base key is never opened.
      GTEST_FAIL() << "cannot prepare a schema on the test server: " << e.what();
    }
  }
  const std::u16string path(kBasePath);
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, base_.put(),
                               nullptr);
  ASSERT_EQ(rc, ERROR_SUCCESS) << "cannot open the base key: " << registry::LastFailureText();
}

void RegistryBackendTest::TearDown() {
  // The key is closed here, before the mount is reset.
  RegCloseKey(base_.release());
  mount_.reset();
  RegistrySandbox::TearDown();
}

std::u16string RegistryBackendTest::Below(std::u16string_view relative) {
  std::u16string path(kBasePath);
  // An empty relative gives the base path itself with no trailing separator; "a" gives the base
  // path followed by "\a".
  if (!relative.empty()) path.append(u"\\").append(relative);
  return path;
}

std::string RegistryBackendTest::BelowA(std::string_view relative) {
  // Each UTF-16 unit is converted to a char one by one.
  std::string path(kBasePath.begin(), kBasePath.end());
  if (!relative.empty()) path.append("\\").append(relative);
  return path;
}

std::unique_ptr<UnopenedStore> RegistryBackendTest::FreshStore() const {
  if (mounted()) return std::make_unique<UnopenedSchema>(*server_);
  return std::make_unique<UnopenedHiveDirectory>();
}

}  // namespace zarvo::testing
