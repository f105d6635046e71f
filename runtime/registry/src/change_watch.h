// Waiting for a key to change, for RegNotifyChangeKeyValue.
//
// Every committed write touches its hive file's modification time (see
// Hive), so a watcher sleeps in inotify on the hive files and wakes only
// when some write has been committed; it then compares the key's change
// stamps with those taken when the watch began.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/types.h"
#include "open_key.h"

namespace zarvo::registry {

struct WatchSpec {
  std::vector<KeyPart> parts;
  bool subtree = false;
  DWORD filter = 0;
};

// Blocks until a change covered by `spec` happens (true) or `cancel_fd`
// becomes readable (false; -1 for none). Raises RegError when the watch
// cannot be set up.
bool WaitForChange(const WatchSpec& spec, int cancel_fd);

// The asynchronous watches of one handle: each runs on a thread of its own
// and writes to its event descriptor on the first change. Destroying the
// object cancels and joins them.
class ChangeWatches {
 public:
  ChangeWatches();
  ~ChangeWatches();
  ChangeWatches(const ChangeWatches&) = delete;
  ChangeWatches& operator=(const ChangeWatches&) = delete;

  // Starts one watch. The stamps are taken before this returns, so a change
  // made right after the call is reported.
  void Start(WatchSpec spec, int event_fd);

 private:
  int cancel_fd_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace zarvo::registry
