/*
 * Watches keys for RegNotifyChangeKeyValue. Listen opens one commit listener per distinct hive of
 * a watch, Stamps records each part's change stamps, and WaitLoop polls the listeners (plus an
 * optional cancel descriptor) until fresh stamps differ from those first taken. WaitForChange runs
 * this on the caller's thread. ChangeWatches::Start runs it on a thread of its own per watch; that
 * thread writes 1 to the watch's event descriptor when a change is seen or the wait fails. All of
 * one object's threads poll the same cancel eventfd, which the destructor signals before joining
 * them.
 */
#include "change_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/win_error.h"
#include "reg_error.h"
#include "registry/registry.h"

namespace zarvo::registry {

namespace {

std::vector<ChangeStamp> Stamps(const WatchSpec& watch) {
  std::vector<ChangeStamp> stamps;
  for (auto& part : watch.parts) stamps.push_back(part.hive->Stamp(part.id, watch.subtree));
  return stamps;
}

// Both vectors come from the same watch.parts, so they have the same length. A key appearing or
// vanishing counts whatever the filter; name and value stamps count only when the filter asks for
// them.
bool Differs(const WatchSpec& watch, const std::vector<ChangeStamp>& before, const std::vector<ChangeStamp>& now) {
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].exists != now[i].exists) return true;
    if ((watch.filter & REG_NOTIFY_CHANGE_NAME) && before[i].names != now[i].names) return true;
    if ((watch.filter & REG_NOTIFY_CHANGE_LAST_SET) && before[i].values != now[i].values) return true;
  }
  return false;
}

using Listeners = std::vector<std::unique_ptr<CommitListener>>;

// One listener per hive of `watch`, set up before the first stamps are taken
// so that no commit can fall in between.
Listeners Listen(const WatchSpec& watch) {
  Listeners listeners;
  std::vector<const Hive*> seen;
  for (auto& part : watch.parts) {
    // Two parts in one hive share a listener, since one commit wakes both.
    if (std::find(seen.begin(), seen.end(), part.hive.get()) != seen.end()) continue;
    seen.push_back(part.hive.get());
    listeners.push_back(part.hive->ListenForCommits());
  }
  return listeners;
}

bool WaitLoop(const WatchSpec& watch, const Listeners& listeners, const std::vector<ChangeStamp>& before,
              int cancel_fd) {
  std::vector<pollfd> fds;
  for (auto& listener : listeners) fds.push_back({listener->fd(), POLLIN, 0});
  if (cancel_fd >= 0) fds.push_back({cancel_fd, POLLIN, 0});
  while (true) {
    for (auto& fd : fds) fd.revents = 0;
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Raises RegError, which ends the wait.
      Fail(ERROR_INVALID_HANDLE);
    }
    // Cancellation is checked first, so it wins even when a commit arrived in the same wake.
    if (cancel_fd >= 0 && (fds.back().revents & POLLIN)) return false;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      // Draining empties the listener, so poll blocks until the next commit instead of waking
      // again for the same events.
      if (fds[i].revents) listeners[i]->Drain();
    }
    if (Differs(watch, before, Stamps(watch))) return true;
  }
}

}  // namespace

bool WaitForChange(const WatchSpec& watch, int cancel_fd) {
  auto listeners = Listen(watch);
  auto before = Stamps(watch);
  return WaitLoop(watch, listeners, before, cancel_fd);
}

ChangeWatches::ChangeWatches() : cancel_fd_(::eventfd(0, EFD_CLOEXEC)) {
  if (cancel_fd_ < 0) Fail(ERROR_NOT_ENOUGH_MEMORY);
}

ChangeWatches::~ChangeWatches() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = ::write(cancel_fd_, &one, sizeof one);
  for (auto& t : threads_) t.join();
  ::close(cancel_fd_);
}

void ChangeWatches::Start(WatchSpec watch, int event_fd) {
  auto listeners = std::make_shared<Listeners>(Listen(watch));
  auto before = Stamps(watch);
  // The thread keeps its own copy of the descriptor rather than reaching into this object.
  int cancel = cancel_fd_;
  std::lock_guard lock(mutex_);
  threads_.emplace_back([watch = std::move(watch), listeners, before = std::move(before), cancel, event_fd] {
    try {
      if (!WaitLoop(watch, *listeners, before, cancel)) return;
    } catch (...) {
      // Nothing may escape a thread. The hive went away or failed: report
      // it as a change, so that the waiter looks and finds out.
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(event_fd, &one, sizeof one);
  });
}

}  // namespace zarvo::registry
