// fleet_bench: prints, from one run over COUNT definitions (1,000 unless
// given), stored once in a subtree mounted from the PostgreSQL test server
// (a fresh schema) and once in a local hive:
//   - activating a manager over the mounted ones against the floor of the
//     same activation over the local ones (best of several rounds), and
//     against its registry calls made directly on the mount;
//   - the round trips to the server per definition of that activation, and
//     per registry call of the same calls made directly (goal: at most one);
//   - definitions read per second (RegOpenKeyExA, three RegQueryValueExA,
//     RegCloseKey) by 4 processes at once, and by 1, mounted and local.
// The local hives live under /dev/shm when it exists.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "com/initialization.h"
#include "registry/registry.h"
#include "stored_definitions.h"
#include "support/registry_mount.h"

#if __has_include("registry/mount_statistics.h")
#include "registry/mount_statistics.h"
#define ZARVO_COUNTS_ROUND_TRIPS 1
#endif

namespace {

using Clock = std::chrono::steady_clock;
using zarvo::bench::Check;
using zarvo::bench::Fail;
using zarvo::bench::GuidFor;

constexpr char kMountPoint[] = "HKEY_CURRENT_USER\\Software\\Fleet";
constexpr char kMountedKey[] = "Software\\Fleet\\Bench";
constexpr char kLocalKey[] = "Software\\Local\\Bench";
constexpr std::uint32_t kCurrentUser = 0x80000001u;
constexpr int kReaders = 4;
constexpr double kReadSeconds = 3;

// Round trips to the servers of every mount since the process started;
// nothing when this build does not count them.
std::optional<std::uint64_t> RoundTrips() {
#ifdef ZARVO_COUNTS_ROUND_TRIPS
  return zarvo::registry::MountRoundTrips();
#else
  return std::nullopt;
#endif
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One definition read the way a connection's Load reads it.
void ReadDefinition(const std::string& key_path, const std::string& name) {
  static const char* const values[] = {"Creada por", "Descripci\xF3n", "ConnectionString"};
  const std::string path = key_path + "\\" + name;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) Fail("open " + path);
  for (const char* value : values) {
    char data[1024];
    DWORD size = sizeof data, type = 0;
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS) {
      Fail(std::string("read ") + value);
    }
  }
  RegCloseKey(key);
}

// The registry calls of an activation, made directly: the key opened, its
// subkeys counted and listed, then every definition read. Answers the number
// of calls made.
std::uint64_t ActivationCalls(const std::string& key_path) {
  HKEY parent = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &parent) != ERROR_SUCCESS) Fail("open");
  DWORD count = 0;
  if (RegQueryInfoKeyA(parent, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    Fail("query info");
  }
  std::vector<std::string> names;
  for (DWORD i = 0; i < count; ++i) {
    char name[256];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(parent, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) Fail("enum");
    names.emplace_back(name, length);
  }
  RegCloseKey(parent);
  for (const std::string& name : names) ReadDefinition(key_path, name);
  return 3 + count + 5ull * count;
}

struct Activation {
  double seconds = 1e30;  // the best round
  std::optional<double> trips_per_definition;
};

Activation Activate(const char* key_path, int count) {
  auto manager = zarvo::bench::PlacedManager(kCurrentUser, key_path);
  Activation best;
  for (int round = 0; round < 5; ++round) {
    const auto trips_before = RoundTrips();
    const auto start = Clock::now();
    Check(manager->put_Active(VARIANT_TRUE), "activation");
    best.seconds = std::min(best.seconds, Seconds(Clock::now() - start));
    const auto trips_after = RoundTrips();
    if (trips_before && trips_after) best.trips_per_definition = double(*trips_after - *trips_before) / count;
    LONG loaded = 0;
    Check(manager->get_Count(&loaded), "Count");
    if (loaded != count) Fail("loaded " + std::to_string(loaded) + " of " + std::to_string(count));
    Check(manager->put_Active(VARIANT_FALSE), "deactivation");
  }
  return best;
}

// A reader process: `fleet_bench --reader KEY COUNT START_NS SECONDS` reads
// definitions round-robin from START_NS (the monotonic clock, shared by all
// readers) for SECONDS and prints how many it read.
int Reader(char** argv) {
  const std::string key_path = argv[2];
  const int count = std::atoi(argv[3]);
  const Clock::time_point start{std::chrono::nanoseconds(std::atoll(argv[4]))};
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::atof(argv[5])));
  ReadDefinition(key_path, GuidFor(0));  // connected before the start
  std::this_thread::sleep_until(start);
  long reads = 0;
  for (int i = getpid() % count; Clock::now() < end; i = (i + 1) % count, ++reads) ReadDefinition(key_path, GuidFor(i));
  std::printf("%ld\n", reads);
  return 0;
}

// Definitions read per second by `processes` readers at once.
double ReadsPerSecond(const char* key_path, int count, int processes) {
  const auto start = Clock::now() + std::chrono::milliseconds(1500);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string start_ns = std::to_string(std::chrono::nanoseconds(start.time_since_epoch()).count());
  const std::string count_text = std::to_string(count), seconds_text = std::to_string(kReadSeconds);
  std::vector<FILE*> readers;
  for (int p = 0; p < processes; ++p) {
    const std::string command = "'" + self + "' --reader '" + key_path + "' " + count_text + " " + start_ns + " " +
                                seconds_text;
    FILE* output = popen(command.c_str(), "r");
    if (output == nullptr) Fail("cannot start a reader");
    readers.push_back(output);
  }
  long total = 0;
  for (FILE* output : readers) {
    long reads = 0;
    if (std::fscanf(output, "%ld", &reads) != 1) Fail("a reader failed");
    if (pclose(output) != 0) Fail("a reader failed");
    total += reads;
  }
  return total / kReadSeconds;
}

std::string Ratio(double value, double floor) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value / floor);
  return text;
}

std::string Trips(const std::optional<double>& trips) {
  if (!trips) return "n/a (the registry of this build does not count round trips)";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", *trips);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--reader") return Reader(argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (count <= 0) Fail("usage: fleet_bench [COUNT]");
  const auto server = zarvo::testing::PgTestServerFromEnvironment();
  if (!server) Fail("no PostgreSQL test server: run through tests/services/run-with-services");

  // The schema's clean-up would list every object it drops; the mount's
  // own connections name their options and are not affected.
  setenv("PGOPTIONS", "-c client_min_messages=warning", 0);
  const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/fleet-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("no temporary directory");
  const std::filesystem::path dir = pattern;
  setenv("ZARVO_REGISTRY_DIR", dir.c_str(), 1);
  {
    zarvo::testing::MountedSubtree mount(*server, kMountPoint, dir);
    zarvo::com::ThreadInitialization com;
    zarvo::bench::RegisterServers();
    zarvo::bench::StoreDefinitions(count, std::string("HKEY_CURRENT_USER\\") + kMountedKey, dir);
    zarvo::bench::StoreDefinitions(count, std::string("HKEY_CURRENT_USER\\") + kLocalKey, dir);

    const Activation local = Activate(kLocalKey, count);
    const Activation mounted = Activate(kMountedKey, count);
    std::uint64_t calls = 0;
    double direct_seconds = 1e30;
    std::optional<double> trips_per_call;
    for (int round = 0; round < 3; ++round) {
      const auto trips_before = RoundTrips();
      const auto start = Clock::now();
      calls = ActivationCalls(kMountedKey);
      direct_seconds = std::min(direct_seconds, Seconds(Clock::now() - start));
      const auto trips_after = RoundTrips();
      if (trips_before && trips_after) trips_per_call = double(*trips_after - *trips_before) / double(calls);
    }

    std::printf("fleet_bench: %d definitions, mounted from PostgreSQL at %s:%s (schema %s)\n", count,
                server->host.c_str(), server->port.c_str(), mount.schema().c_str());
    std::printf("activation   local hive (the floor) %8.1f ms   mounted %8.1f ms   ratio %s\n", local.seconds * 1e3,
                mounted.seconds * 1e3, Ratio(mounted.seconds, local.seconds).c_str());
    std::printf("             its registry calls made directly, mounted %8.1f ms   (activation / direct %s)\n",
                direct_seconds * 1e3, Ratio(mounted.seconds, direct_seconds).c_str());
    std::printf("round trips  per definition of the activation: %s   per registry call (%.2f calls per definition, "
                "made directly): %s (goal <= 1)\n",
                Trips(mounted.trips_per_definition).c_str(), double(calls) / count, Trips(trips_per_call).c_str());
    for (int processes : {kReaders, 1}) {
      const double local_reads = ReadsPerSecond(kLocalKey, count, processes);
      const double mounted_reads = ReadsPerSecond(kMountedKey, count, processes);
      std::printf("reads/s      %d process%s: local hive (the floor) %9.0f   mounted %9.0f   ratio %s   "
                  "(definitions; 5 registry calls each)\n",
                  processes, processes == 1 ? "  " : "es", local_reads, mounted_reads,
                  Ratio(mounted_reads, local_reads).c_str());
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
