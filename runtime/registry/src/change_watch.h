// Waiting for a key to change, for RegNotifyChangeKeyValue.
//
// A watcher sleeps on its hives' commit listeners (inotify on a hive file,
// the database server's notifications for a mounted hive) and wakes only
// when something may have been committed; it then compares the key's change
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

// Blocks until a change covered by `watch` happens (true) or `cancel_fd`
// becomes readable (false; -1 for none). Raises RegError when the watch
// cannot be set up.
bool WaitForChange(const WatchSpec& watch, int cancel_fd);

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
  void Start(WatchSpec watch, int event_fd);

 private:
  int cancel_fd_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace zarvo::registry
