// What the registry benchmarks share: names as the hive stores them (UTF-16
// bytes, folded to lower case for lookups) and a check of SQLite results for
// the rows they write straight into a hive file.
#pragma once

#include <sqlite3.h>

#include "registry/registry.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zarvo::bench {

inline std::vector<std::uint8_t> Utf16(const std::string& ascii, bool terminate = false) {
  std::vector<std::uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

inline std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Exits with SQLite's message unless `rc` is a success.
inline void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Makes HKEY_CURRENT_USER\Software\<name> through the API, so that the hive
// and its schema are the registry's own, then opens the hive `file` with
// SQLite in a write transaction for rows in bulk (the API, one durable
// transaction per call, would take minutes). *key receives the key's id.
inline sqlite3* BeginBulkWrite(const std::filesystem::path& file, const std::string& name, sqlite3_int64* key) {
  HKEY created = nullptr;
  std::string path = "Software\\" + name;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot create the key\n");
    std::exit(1);
  }
  RegCloseKey(created);
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db, "open");
  sqlite3_busy_timeout(db, 30000);
  Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent <> 1 AND folded = ?1", -1, &find, nullptr);
  auto folded = Utf16(Lower(name));
  sqlite3_bind_blob(find, 1, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
  Check(sqlite3_step(find), db, "find the key");
  *key = sqlite3_column_int64(find, 0);
  sqlite3_finalize(find);
  return db;
}

// Commits what BeginBulkWrite began and closes the file.
inline void EndBulkWrite(sqlite3* db) {
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

}  // namespace zarvo::bench
