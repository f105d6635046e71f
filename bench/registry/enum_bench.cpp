// registry_enum_bench
//
// Times listing the subkeys of one key by increasing index (RegEnumKeyExW
// over one handle, index 0, 1, 2, ... until ERROR_NO_MORE_ITEMS), and its
// values with their data (RegEnumValueW), against the floor: one SQLite
// query on the hive file returning the same names (and data) in the same
// order, each copied out. Sizes 1,000, 20,000 and 100,000; the best of
// several rounds counts. Prints, from this one run:
//   api/floor at 20,000             (goal: within 2)
//   per-entry cost at 100,000 / at 1,000   (goal: within 1.2; flat)
//   the same relative to the floor's own growth
// The hive lives in a fresh temporary directory.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_hive.h"
#include "registry/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

using zarvo::bench::Check;
using zarvo::bench::Lower;
using zarvo::bench::Utf16;

std::string EntryName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Entry %06d", i);
  return buf;
}

// HKEY_CURRENT_USER\Software\<name> with `count` subkeys and `count` string
// values; answers the key's id.
sqlite3_int64 Populate(const std::filesystem::path& file, const std::string& name, int count) {
  sqlite3_int64 parent = 0;
  sqlite3* db = zarvo::bench::BeginBulkWrite(file, name, &parent);
  sqlite3_stmt* add_key = nullptr;
  sqlite3_stmt* add_value = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)", -1, &add_key, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, 1, ?4)", -1, &add_value,
                     nullptr);
  for (int i = 0; i < count; ++i) {
    auto entry = Utf16(EntryName(i)), folded = Utf16(Lower(EntryName(i)));
    auto data = Utf16("Provider=SQLite;Data Source=/var/lib/app/db" + std::to_string(i) + ".sqlite");
    data.insert(data.end(), {0, 0});
    for (sqlite3_stmt* add : {add_key, add_value}) {
      sqlite3_bind_int64(add, 1, parent);
      sqlite3_bind_blob(add, 2, entry.data(), static_cast<int>(entry.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(add, 3, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
      if (add == add_value) sqlite3_bind_blob(add, 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
      Check(sqlite3_step(add), db, "insert");
      sqlite3_reset(add);
    }
  }
  sqlite3_finalize(add_key);
  sqlite3_finalize(add_value);
  zarvo::bench::EndBulkWrite(db);
  return parent;
}

struct Sums {
  std::size_t entries = 0, chars = 0, bytes = 0;
  bool operator==(const Sums&) const = default;
};

double ApiKeys(HKEY key, Sums& sums) {
  auto start = Clock::now();
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 256;
    LSTATUS rc = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) std::exit(2);
    ++sums.entries;
    sums.chars += cch;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double ApiValues(HKEY key, Sums& sums) {
  auto start = Clock::now();
  char16_t name[256];
  BYTE data[512];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 256, size = sizeof data, type = 0;
    LSTATUS rc = RegEnumValueW(key, i, name, &cch, nullptr, &type, data, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) std::exit(3);
    ++sums.entries;
    sums.chars += cch;
    sums.bytes += size;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One query, every row's name (and data) copied out as a caller would.
double Floor(sqlite3_stmt* query, sqlite3_int64 parent, bool with_data, Sums& sums) {
  auto start = Clock::now();
  char16_t name[256];
  unsigned char data[512];
  sqlite3_bind_int64(query, 1, parent);
  while (sqlite3_step(query) == SQLITE_ROW) {
    auto chars = static_cast<std::size_t>(sqlite3_column_bytes(query, 0)) / 2;
    std::memcpy(name, sqlite3_column_blob(query, 0), std::min<std::size_t>(chars, 255) * 2);
    name[std::min<std::size_t>(chars, 255)] = 0;
    ++sums.entries;
    sums.chars += chars;
    if (with_data) {
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(query, 1));
      std::memcpy(data, sqlite3_column_blob(query, 1), std::min<std::size_t>(size, sizeof data));
      sums.bytes += size;
    }
  }
  sqlite3_reset(query);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timing {
  int count;
  double api_keys = 1e9, floor_keys = 1e9, api_values = 1e9, floor_values = 1e9;
};

Timing Measure(const std::filesystem::path& dir, int count) {
  std::string name = "Many" + std::to_string(count);
  sqlite3_int64 parent = Populate(dir / "user.db", name, count);
  sqlite3* db = nullptr;
  sqlite3_open_v2((dir / "user.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* key_names = nullptr;
  sqlite3_stmt* values = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY id", -1, &key_names, nullptr);
  sqlite3_prepare_v2(db, "SELECT name, data FROM vals WHERE key = ?1 ORDER BY id", -1, &values, nullptr);
  HKEY key = nullptr;
  std::string path = "Software\\" + name;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) std::exit(4);
  Timing t{count};
  const int rounds = count >= 100000 ? 3 : 7;
  for (int r = 0; r < rounds; ++r) {
    Sums api_k, floor_k, api_v, floor_v;
    t.api_keys = std::min(t.api_keys, ApiKeys(key, api_k));
    t.floor_keys = std::min(t.floor_keys, Floor(key_names, parent, false, floor_k));
    t.api_values = std::min(t.api_values, ApiValues(key, api_v));
    t.floor_values = std::min(t.floor_values, Floor(values, parent, true, floor_v));
    if (!(api_k == floor_k) || !(api_v == floor_v) || api_k.entries != static_cast<std::size_t>(count)) {
      std::fprintf(stderr, "the api and the floor read different entries (%d)\n", count);
      std::exit(5);
    }
  }
  RegCloseKey(key);
  sqlite3_finalize(key_names);
  sqlite3_finalize(values);
  sqlite3_close(db);
  return t;
}

void Print(const Timing& t) {
  std::printf("%7d subkeys: api %8.2f ms (%5.3f us each)  floor %8.2f ms  api/floor %.2f\n", t.count,
              t.api_keys * 1e3, t.api_keys * 1e6 / t.count, t.floor_keys * 1e3, t.api_keys / t.floor_keys);
  std::printf("%7d values:  api %8.2f ms (%5.3f us each)  floor %8.2f ms  api/floor %.2f\n", t.count,
              t.api_values * 1e3, t.api_values * 1e6 / t.count, t.floor_values * 1e3,
              t.api_values / t.floor_values);
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/zarvo-enum-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  std::filesystem::path dir = dir_template;
  setenv("ZARVO_REGISTRY_DIR", dir.c_str(), 1);
  Timing small = Measure(dir, 1000);
  Timing middle = Measure(dir, 20000);
  Timing large = Measure(dir, 100000);
  std::filesystem::remove_all(dir);
  std::printf("enumeration by increasing index over one handle, best round\n");
  for (const Timing& t : {small, middle, large}) Print(t);
  auto per = [](double seconds, int count) { return seconds / count; };
  std::printf("ratio api/floor at 20,000: subkeys %.2f, values %.2f  (goal <= 2)\n",
              middle.api_keys / middle.floor_keys, middle.api_values / middle.floor_values);
  std::printf("ratio per-entry cost 100,000 / 1,000: subkeys %.2f, values %.2f  (goal <= 1.2)\n",
              per(large.api_keys, large.count) / per(small.api_keys, small.count),
              per(large.api_values, large.count) / per(small.api_values, small.count));
  // SQLite's own cost per row grows with the table (caches); this is the
  // growth the api adds to it.
  std::printf("ratio of api/floor 100,000 / 1,000: subkeys %.2f, values %.2f  (flat: 1)\n",
              (large.api_keys / large.floor_keys) / (small.api_keys / small.floor_keys),
              (large.api_values / large.floor_values) / (small.api_values / small.floor_values));
  return 0;
}
