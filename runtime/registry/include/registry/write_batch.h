// All-or-nothing registry changes, for tools that apply many changes as one
// (reg import). Not a platform call: the platform has no such thing.
//
// While a WriteBatch is open, every write this thread makes through the Reg*
// calls joins one write transaction per hive, begun at the batch's first
// write to that hive. Commit() makes them all durable; a batch ended without
// Commit() (destroyed, or Commit() failing) undoes every one of them, so a
// failure part way leaves every hive as it was. Reads on this thread see the
// batch's own changes; other processes see none of them before the commit.
//
// Each hive the batch has written stays locked for the batch's life: other
// threads' calls on it wait until the batch ends. REQUIRES: handles to keys
// the batch created are closed before it ends (a rolled-back key's identity
// may be given to a later key); at most one
// batch open in the process at a time (two batches taking the two hives in
// opposite order would wait for each other), and no nesting on a thread.
// A commit writes the hives one after the other: should the second commit
// fail (disk full), the first hive keeps its changes.
#pragma once

#include "registry/registry.h"

namespace zarvo::registry {

class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();  // rolls back unless committed
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  // Commits every hive the batch wrote; ERROR_SUCCESS, or the failure (after
  // which nothing not yet committed is kept). Ends the batch either way.
  LSTATUS Commit() noexcept;
};

}  // namespace zarvo::registry
