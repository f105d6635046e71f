// Figures about the registry's mounted subtrees, for benchmarks and
// diagnostics. Not a platform call.
#pragma once

#include <cstdint>

namespace zarvo::registry {

// Requests this process has sent to the servers of mounted subtrees so far:
// each query is one (one network round trip), and so is each connection
// made. Counted across every mount and thread.
std::uint64_t MountRoundTrips();

}  // namespace zarvo::registry
