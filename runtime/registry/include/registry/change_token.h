// A cheap look at whether the registry changed, for caches of what it holds
// (the component runtime's class lookups). Not a platform call.
#pragma once

#include <string>

namespace zarvo::registry {

// A token of the committed state of the hives HKEY_CLASSES_ROOT reads (the
// user's and the machine's, at their location right now). Two equal tokens
// mean that nothing was committed to either hive in between, by this or any
// other process, and that the hive files are the same. Costs a few memory
// loads per hive this process may write, one read otherwise. Empty when a
// hive cannot be opened: an empty token never vouches for anything.
std::string ClassesChangeToken() noexcept;

}  // namespace zarvo::registry
