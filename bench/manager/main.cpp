// manager_bench: prints, from one run, for each count of stored definitions
// (1,000 and 10,000 unless given on the command line):
//   - activating a manager over them (deactivated between rounds) against the
//     floor of the same work done directly: for each record RegOpenKeyExA,
//     three RegQueryValueExA, RegCloseKey and DecryptString (goal: at most
//     1.5x the floor at 10,000);
//   - the cost per record, and its growth from the first count to the last
//     (goal: at most 1.2x, i.e. linear);
//   - resident memory per loaded definition (goal: at most 4 KB);
//   - `zarvo list` over the same definitions, a process of its own, against
//     the same floor: all readable, then with the record half-way down broken
//     (the manager stops there and zarvo loads the rest one by one).
// The hives live under /dev/shm when it exists: the records are written once
// per count, and the durable writes of a disk would only slow the set-up.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZarvoConnections_TLB.h"
#include "com/com_ptr.h"
#include "com/initialization.h"
#include "crypto/orvo_crypto_utils.h"
#include "registry/registry.h"
#include "stored_definitions.h"
#include "text/code_page.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarvo::com::ComPtr;

constexpr char kKeyPath[] = "Software\\Orvo\\Bench";

using zarvo::bench::BuildDir;
using zarvo::bench::Check;
using zarvo::bench::Fail;
using zarvo::bench::GuidFor;

// The floor: the reads and decryptions the activation makes, done directly.
// Each record is opened by its path from the root, as a connection must.
void Floor(const std::vector<std::string>& names) {
  const char* values[] = {"Creada por", "Descripci\xF3n", "ConnectionString"};
  for (const std::string& name : names) {
    HKEY key = nullptr;
    const std::string path = std::string(kKeyPath) + "\\" + name;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
      Fail("open record");
    }
    std::string read[3];
    for (int v = 0; v < 3; ++v) {
      char data[1024];
      DWORD size = sizeof data, type = 0;
      if (RegQueryValueExA(key, values[v], nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS) {
        Fail("read");
      }
      read[v].assign(data, size ? size - 1 : 0);
    }
    RegCloseKey(key);
    if (zarvo::crypto::DecryptString(zarvo::text::AnsiToWide(read[2]), u"clave").empty()) Fail("decrypt");
  }
}

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

struct Result {
  double floor_seconds;
  double manager_seconds;
  double kilobytes_per_definition;
  double list_seconds;
  double list_with_broken_seconds;
};

// The best of `rounds` runs of `zarvo list` over kKeyPath; its exit status
// must be `status` (1 when a record is broken).
double TimeZarvoList(int rounds, int status) {
  const std::string command = "ZARVO_PASSWORD=clave " + (BuildDir() / "bin" / "zarvo").string() + " list --key '" +
                              kKeyPath + "' >/dev/null 2>&1";
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    const int result = std::system(command.c_str());
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (!WIFEXITED(result) || WEXITSTATUS(result) != status) Fail("zarvo list answered " + std::to_string(result));
  }
  return best;
}

void BreakRecord(const std::string& name) {
  const std::string command = (BuildDir() / "bin" / "reg").string() + " add 'HKCU\\" + kKeyPath + "\\" + name +
                              "' /v ConnectionString /t REG_SZ /d broken /f >/dev/null";
  if (std::system(command.c_str()) != 0) Fail("reg add failed");
}

Result Measure(int count, const std::filesystem::path& dir) {
  zarvo::bench::StoreDefinitions(count, std::string("HKEY_CURRENT_USER\\") + kKeyPath, dir);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(GuidFor(i));

  ComPtr<IOrvoConnections> manager = zarvo::bench::PlacedManager(0x80000001u, kKeyPath);

  Result result{1e30, 1e30, 0, 0, 0};
  const int rounds = count > 5000 ? 3 : 5;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    Floor(names);
    result.floor_seconds = std::min(result.floor_seconds, std::chrono::duration<double>(Clock::now() - start).count());

    const long before = ResidentKilobytes();
    start = Clock::now();
    Check(manager->put_Active(VARIANT_TRUE), "activation");
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    result.manager_seconds = std::min(result.manager_seconds, took);
    LONG loaded = 0;
    Check(manager->get_Count(&loaded), "Count");
    if (loaded != count) Fail("loaded " + std::to_string(loaded) + " of " + std::to_string(count));
    if (round == 0) result.kilobytes_per_definition = double(ResidentKilobytes() - before) / count;
    Check(manager->put_Active(VARIANT_FALSE), "deactivation");
  }
  result.list_seconds = TimeZarvoList(rounds, 0);
  BreakRecord(names[names.size() / 2]);
  result.list_with_broken_seconds = TimeZarvoList(rounds, 1);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 10000};
  const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/manager-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("no temporary directory");
  const std::filesystem::path dir = pattern;
  setenv("ZARVO_REGISTRY_DIR", dir.c_str(), 1);
  {
    zarvo::com::ThreadInitialization com;
    zarvo::bench::RegisterServers();
    double first_per_record = 0;
    for (int count : counts) {
      const Result r = Measure(count, dir);
      const double per_record = r.manager_seconds / count;
      if (first_per_record == 0) first_per_record = per_record;
      std::printf(
          "%6d definitions: floor %8.1f ms   activation %8.1f ms   ratio %.2f (goal <= 1.5 at 10,000)   "
          "%.1f us/record (x%.2f of the first count; goal <= 1.2)   %.2f KB resident per definition (goal <= 4)\n",
          count, r.floor_seconds * 1e3, r.manager_seconds * 1e3, r.manager_seconds / r.floor_seconds,
          per_record * 1e6, per_record / first_per_record, r.kilobytes_per_definition);
      std::printf("%6d definitions: zarvo list %8.1f ms (ratio %.2f to the floor)   with one broken record half-way "
                  "%8.1f ms (ratio %.2f)\n",
                  count, r.list_seconds * 1e3, r.list_seconds / r.floor_seconds, r.list_with_broken_seconds * 1e3,
                  r.list_with_broken_seconds / r.floor_seconds);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
