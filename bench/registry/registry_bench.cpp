// registry_bench [KEYS]
//
// Times reading KEYS keys (default 10,000) x 3 string values:
//   api:   RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Bench\\Knnnnn") then
//          RegQueryValueExA for each value, RegCloseKey;
//   floor: the same lookups straight on the hive file with SQLite prepared
//          statements: the key found component by component by (parent,
//          folded name), then each value by (key, folded name), its bytes
//          copied out; once with every statement on its own, once with the
//          path walk in one read transaction as the registry does it.
// Both run warm, several rounds each; the best round counts. Prints the
// figures and api/floor. The hive lives in a fresh temporary directory.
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
constexpr int kRounds = 5;
const char* const kValueNames[3] = {"Creada por", "Descripcion", "ConnectionString"};

std::string KeyName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%05d", i);
  return buf;
}

using zarvo::bench::Check;
using zarvo::bench::Lower;
using zarvo::bench::Utf16;

// HKEY_CURRENT_USER\Software\Bench with `keys` subkeys of three values each.
void Populate(const std::filesystem::path& file, int keys) {
  sqlite3_int64 bench = 0;
  sqlite3* db = zarvo::bench::BeginBulkWrite(file, "Bench", &bench);
  sqlite3_stmt* add_key = nullptr;
  sqlite3_stmt* add_value = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3) RETURNING id", -1, &add_key,
                     nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, 1, ?4)", -1, &add_value,
                     nullptr);
  for (int i = 0; i < keys; ++i) {
    auto name = Utf16(KeyName(i), false), folded = Utf16(Lower(KeyName(i)), false);
    sqlite3_bind_int64(add_key, 1, bench);
    sqlite3_bind_blob(add_key, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(add_key, 3, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(add_key), db, "key");
    sqlite3_int64 id = sqlite3_column_int64(add_key, 0);
    sqlite3_reset(add_key);
    const std::string data[3] = {"usuario" + std::to_string(i), "Conexion de prueba numero " + std::to_string(i),
                                 "Provider=SQLite;Data Source=/var/lib/app/db" + std::to_string(i) + ".sqlite"};
    for (int v = 0; v < 3; ++v) {
      auto vname = Utf16(kValueNames[v], false), vfolded = Utf16(Lower(kValueNames[v]), false);
      auto bytes = Utf16(data[v], true);
      sqlite3_bind_int64(add_value, 1, id);
      sqlite3_bind_blob(add_value, 2, vname.data(), static_cast<int>(vname.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(add_value, 3, vfolded.data(), static_cast<int>(vfolded.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(add_value, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      Check(sqlite3_step(add_value), db, "value");
      sqlite3_reset(add_value);
    }
  }
  sqlite3_finalize(add_key);
  sqlite3_finalize(add_value);
  zarvo::bench::EndBulkWrite(db);
}

double ApiRound(int keys, std::size_t& checksum) {
  auto start = Clock::now();
  char buffer[256];
  for (int i = 0; i < keys; ++i) {
    std::string path = "Software\\Bench\\" + KeyName(i);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) std::exit(2);
    for (const char* name : kValueNames) {
      DWORD type = 0, size = sizeof buffer;
      if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
        std::exit(3);
      }
      checksum += size;
    }
    RegCloseKey(key);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct FloorStatements {
  sqlite3_stmt* child;
  sqlite3_stmt* value;
  sqlite3_stmt* begin;   // null: every statement its own read transaction
  sqlite3_stmt* commit;
};

void RunOnce(sqlite3_stmt* stmt) {
  sqlite3_step(stmt);
  sqlite3_reset(stmt);
}

double FloorRound(const FloorStatements& st, int keys, std::size_t& checksum) {
  sqlite3_stmt* child = st.child;
  sqlite3_stmt* value = st.value;
  const std::vector<std::uint8_t> software = Utf16("software", false), bench = Utf16("bench", false);
  std::vector<std::vector<std::uint8_t>> value_names;
  for (const char* n : kValueNames) value_names.push_back(Utf16(Lower(n), false));
  auto start = Clock::now();
  unsigned char buffer[512];
  for (int i = 0; i < keys; ++i) {
    std::string name = "software\\bench\\" + Lower(KeyName(i));  // the caller's path, as the API gets it
    const std::vector<std::uint8_t> leaf = Utf16(name.substr(15), false);
    sqlite3_int64 id = 1;
    if (st.begin) RunOnce(st.begin);
    for (const auto* part : {&software, &bench, &leaf}) {
      sqlite3_bind_int64(child, 1, id);
      sqlite3_bind_blob(child, 2, part->data(), static_cast<int>(part->size()), SQLITE_STATIC);
      if (sqlite3_step(child) != SQLITE_ROW) std::exit(4);
      id = sqlite3_column_int64(child, 0);
      sqlite3_reset(child);
    }
    if (st.commit) RunOnce(st.commit);
    for (const auto& vname : value_names) {
      sqlite3_bind_int64(value, 1, id);
      sqlite3_bind_blob(value, 2, vname.data(), static_cast<int>(vname.size()), SQLITE_STATIC);
      if (sqlite3_step(value) != SQLITE_ROW) std::exit(5);
      int size = sqlite3_column_bytes(value, 1);
      std::memcpy(buffer, sqlite3_column_blob(value, 1), static_cast<std::size_t>(std::min(size, 512)));
      checksum += static_cast<std::size_t>(size / 2);
      sqlite3_reset(value);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int keys = argc > 1 ? std::atoi(argv[1]) : 10000;
  char dir_template[] = "/tmp/zarvo-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  std::filesystem::path dir = dir_template;
  setenv("ZARVO_REGISTRY_DIR", dir.c_str(), 1);
  Populate(dir / "user.db", keys);

  sqlite3* db = nullptr;
  sqlite3_open_v2((dir / "user.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  FloorStatements plain{};
  sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2", -1, &plain.child, nullptr);
  sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2", -1, &plain.value, nullptr);
  FloorStatements snapshot = plain;
  sqlite3_prepare_v2(db, "BEGIN", -1, &snapshot.begin, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &snapshot.commit, nullptr);

  std::size_t api_sum = 0, floor_sum = 0, snapshot_sum = 0;
  double api_best = 1e9, floor_best = 1e9, snapshot_best = 1e9;
  ApiRound(keys, api_sum);  // warm-up
  FloorRound(plain, keys, floor_sum);
  for (int r = 0; r < kRounds; ++r) {
    api_sum = floor_sum = snapshot_sum = 0;
    floor_best = std::min(floor_best, FloorRound(plain, keys, floor_sum));
    snapshot_best = std::min(snapshot_best, FloorRound(snapshot, keys, snapshot_sum));
    api_best = std::min(api_best, ApiRound(keys, api_sum));
  }
  for (sqlite3_stmt* stmt : {plain.child, plain.value, snapshot.begin, snapshot.commit}) sqlite3_finalize(stmt);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);

  if (api_sum != floor_sum || snapshot_sum != floor_sum) {
    std::fprintf(stderr, "checksums differ: api %zu, floor %zu\n", api_sum, floor_sum);
    return 1;
  }
  std::printf("reads: %d keys x 3 string values, best of %d rounds\n", keys, kRounds);
  std::printf("api   (RegOpenKeyExA + 3 RegQueryValueExA + RegCloseKey):   %8.1f ms  %6.2f us/key\n", api_best * 1e3,
              api_best * 1e6 / keys);
  std::printf("floor (SQLite prepared statements, same lookups):           %8.1f ms  %6.2f us/key\n",
              floor_best * 1e3, floor_best * 1e6 / keys);
  std::printf("floor, path walk in one read transaction as the api does:  %8.1f ms  %6.2f us/key\n",
              snapshot_best * 1e3, snapshot_best * 1e6 / keys);
  std::printf("ratio api/floor: %.2f  (api/floor with one read transaction: %.2f)\n", api_best / floor_best,
              api_best / snapshot_best);
  return 0;
}
