// What the benchmarks over stored definitions share: a registry of their
// own with the server registered, definitions written in one import, and a
// manager placed over them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ZarvoConnections_TLB.h"
#include "com/com_ptr.h"

namespace zarvo::bench {

// Ends the benchmark: "PROGRAM: what" on standard error, status 1.
[[noreturn]] void Fail(const std::string& what);
// Fail unless `hr` succeeded.
void Check(HRESULT hr, const char* what);

// The build directory this benchmark runs from (its lib/ and bin/).
std::filesystem::path BuildDir();

// Registers the database component and the system in the process's
// registry. REQUIRES: the thread initialised for component objects.
void RegisterServers();

// The identifier of definition `i`: "{0000000I-0000-4000-8000-00000000000I}".
std::string GuidFor(int i);

// Replaces the key `key` (a full path, "HKEY_CURRENT_USER\Software\...") by
// `count` definitions (GuidFor(0) ...), every one with an author, a
// description and a PostgreSQL connection string protected with "clave",
// in one `reg import` of a file written into `dir`.
void StoreDefinitions(int count, const std::string& key, const std::filesystem::path& dir);

// A manager created by class, placed at `root`\`key_path` with pass phrase
// "clave", inactive.
com::ComPtr<IOrvoConnections> PlacedManager(std::uint32_t root, std::string_view key_path);

}  // namespace zarvo::bench
