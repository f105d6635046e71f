// The write batch open on this thread (registry/write_batch.h), as the hives
// see it.
#pragma once

#include <memory>
#include <vector>

#include "hive.h"

namespace zarvo::registry {

class OpenBatch {
 public:
  // Makes `hive` part of the batch (once): its lock and a write transaction
  // are held until the batch ends. REQUIRES: this thread holds the hive's
  // lock.
  void Join(const std::shared_ptr<Hive>& hive);
  // Commits every hive joined, in the order joined; raises RegError.
  void CommitAll();

 private:
  std::vector<std::unique_ptr<Hive::BatchHold>> holds_;
};

// This thread's open batch, or null.
OpenBatch* CurrentBatch();

}  // namespace zarvo::registry
