// One registry test body, two back ends: the same calls below a key of the
// sandboxed local hive, or below a subtree mounted from the test PostgreSQL
// server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "registry_test_keys.h"
#include "support/registry_mount.h"
#include "support/temp_dir.h"

namespace zarvo::testing {

enum class Backend { Local, Mounted };

// Every back end, for ::testing::ValuesIn; BackendName gives the test names
// their ending (".../Local", ".../Mounted").
inline constexpr Backend kAllBackends[] = {Backend::Local, Backend::Mounted};
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);
void PrintTo(Backend backend, std::ostream* out);

// A store of the test's kind that nobody has opened yet (a fresh hive
// directory, or a fresh schema mounted at the base path), in force for this
// process and the children it starts until the object goes.
class UnopenedStore {
 public:
  virtual ~UnopenedStore() = default;
};

// Each test works below HKEY_CURRENT_USER\Software\Fleet (kBasePath): an
// ordinary key of the sandboxed user hive (Local), or the point where a
// fresh schema of the test server is mounted (Mounted). Forked children and
// programs started by the test inherit the environment, and so reach the
// same store, as another machine would.
//
// Without a test server the Mounted instances skip with a message; under
// CI=true they fail instead.
class RegistryBackendTest : public RegistrySandbox, public ::testing::WithParamInterface<Backend> {
 public:
  static constexpr std::u16string_view kBasePath = u"Software\\Fleet";

 protected:
  void SetUp() override;
  void TearDown() override;

  bool mounted() const { return GetParam() == Backend::Mounted; }
  // The base key, open with KEY_ALL_ACCESS for the whole test.
  HKEY base() const { return base_.get(); }
  // `relative` below the base, as a path under HKEY_CURRENT_USER.
  static std::u16string Below(std::u16string_view relative);
  static std::string BelowA(std::string_view relative);

  // A store of this test's kind that nobody has opened yet (UnopenedStore).
  [[nodiscard]] std::unique_ptr<UnopenedStore> FreshStore() const;

 private:
  std::optional<PgTestServer> server_;
  TempDir mount_dir_;
  std::unique_ptr<MountedSubtree> mount_;
  Key base_;
};

}  // namespace zarvo::testing
