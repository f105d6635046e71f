// A registry subtree mounted from the test PostgreSQL server, for tests that
// run the registry against a mount as against a local hive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/pg_test_server.h"

namespace zarvo::testing {

// Mounts `key_path` (say "HKEY_CURRENT_USER\\Software\\Fleet") from a fresh
// PostgreSQL schema of its own on the test server, for the object's life:
// writes a mount table and a libpq password file into `dir` and points
// ZARVO_REGISTRY_MOUNTS and PGPASSFILE at them (both restored afterwards);
// the schema is dropped at the end. Forked children and child processes
// inherit the environment, and so the same mount, as another machine would.
class MountedSubtree {
 public:
  MountedSubtree(const PgTestServer& server, std::string key_path, const std::filesystem::path& dir);
  ~MountedSubtree();
  MountedSubtree(const MountedSubtree&) = delete;
  MountedSubtree& operator=(const MountedSubtree&) = delete;

  const std::string& key_path() const { return key_path_; }
  const std::string& schema() const { return schema_; }
  const std::filesystem::path& table_file() const { return table_file_; }

  // The libpq connection (keywords, no password) that the mount table uses
  // for the schema, logging in as `user` (the test user when empty).
  std::string Connection(const std::string& user = {}) const;
  // Rewrites the mount table with one line, `key_path` = `connection`.
  void WriteTable(const std::string& connection) const;
  // Runs `sql` on the test server as the test user, with the schema first
  // on the search path; throws std::runtime_error with the server's message.
  void Execute(const std::string& sql) const;

 private:
  PgTestServer server_;
  std::string key_path_;
  std::string schema_;
  std::filesystem::path table_file_;
  std::filesystem::path password_file_;
  std::optional<std::string> previous_table_, previous_password_file_;
};

}  // namespace zarvo::testing
