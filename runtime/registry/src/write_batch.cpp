#include "registry/write_batch.h"

#include <new>

#include "batch_state.h"
#include "reg_error.h"

namespace zarvo::registry {

namespace {
thread_local std::unique_ptr<OpenBatch> t_batch;
}

OpenBatch* CurrentBatch() { return t_batch.get(); }

void OpenBatch::Join(const std::shared_ptr<Hive>& hive) {
  for (auto& hold : holds_) {
    if (&hold->hive() == hive.get()) return;
  }
  holds_.push_back(hive->HoldForBatch());
}

void OpenBatch::CommitAll() {
  for (auto& hold : holds_) hold->Commit();
}

WriteBatch::WriteBatch() { t_batch = std::make_unique<OpenBatch>(); }

// Holds not committed roll back as they go.
WriteBatch::~WriteBatch() { t_batch.reset(); }

LSTATUS WriteBatch::Commit() noexcept {
  LSTATUS status = ERROR_SUCCESS;
  try {
    if (t_batch) t_batch->CommitAll();
  } catch (const RegError& e) {
    status = e.code;
  } catch (const std::bad_alloc&) {
    status = ERROR_OUTOFMEMORY;
  }
  t_batch.reset();
  return status;
}

}  // namespace zarvo::registry
