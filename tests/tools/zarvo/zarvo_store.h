// A fresh registry with the database component and the system registered by
// the real regsvr tool, and the zarvo client run against it as a user runs
// it (pass phrase "clave" unless a test gives another).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_zarvo.h"
#include "support/temp_dir.h"

namespace zarvo::testing {

class ZarvoStore : public RegistrySandbox {
 protected:
  void SetUp() override;

  // zarvo ARGS with `input` on standard input; `env` comes after (and so
  // overrides) ZARVO_PASSWORD=clave.
  ZarvoResult Zarvo(const std::vector<std::string>& args, const std::string& input = "",
                    const std::vector<std::string>& env = {});
  // Adds a definition (connection string on standard input); answers its
  // identifier.
  std::string Add(const std::string& description, const std::string& connection_string,
                  const std::vector<std::string>& options = {});
  // A connection string of a SQLite file in the test's directory.
  std::string Database(const std::string& name) const;
  // Runs bin/reg with `arguments`; answers its exit status.
  int Reg(const std::string& arguments);

  TempDir dir_;
};

// Expects a failure: `status`, nothing on standard output and exactly one
// line on standard error that contains `message`.
void ExpectFailure(const ZarvoResult& result, int status, const std::string& message);

}  // namespace zarvo::testing
