// Test-only helpers for isolated, self-cleaning file system state.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zarvo::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Base fixture: every test gets its own registry directory through
// ZARVO_REGISTRY_DIR, set before the test body runs and restored after.
class RegistrySandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& registry_dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string previous_;
  bool had_previous_ = false;
};

// Directory the build put its libraries (lib/) and tools (bin/) in, for
// tests that load or run them: ZARVO_BUILD_DIR when set, else the build
// directory this test was compiled for.
std::filesystem::path BuildDir();

}  // namespace zarvo::testing
