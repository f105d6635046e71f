#include "mounted_hive.h"

#include "base/win_error.h"
#include "reg_error.h"

namespace zarvo::registry {

// Placeholder until the PostgreSQL store lands: every mount reads as
// unreachable.
std::shared_ptr<Hive> MakeMountedHive(const Mount& mount) {
  FailExplained(ERROR_REGISTRY_IO_FAILED, "registry mount " + mount.display + ": not available yet");
}

}  // namespace zarvo::registry
