#include "change_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "base/win_error.h"
#include "reg_error.h"
#include "registry/registry.h"

namespace zarvo::registry {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<ChangeStamp> Stamps(const WatchSpec& spec) {
  std::vector<ChangeStamp> stamps;
  for (auto& part : spec.parts) stamps.push_back(part.hive->Stamp(part.id, spec.subtree));
  return stamps;
}

bool Differs(const WatchSpec& spec, const std::vector<ChangeStamp>& before, const std::vector<ChangeStamp>& now) {
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].exists != now[i].exists) return true;
    if ((spec.filter & REG_NOTIFY_CHANGE_NAME) && before[i].names != now[i].names) return true;
    if ((spec.filter & REG_NOTIFY_CHANGE_LAST_SET) && before[i].values != now[i].values) return true;
  }
  return false;
}

// An inotify descriptor watching every hive file of `spec`, set up before
// the first stamps are taken so that no commit can fall in between.
std::unique_ptr<Descriptor> WatchFiles(const WatchSpec& spec) {
  auto fd = std::make_unique<Descriptor>(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (fd->get() < 0) Fail(ERROR_NOT_ENOUGH_MEMORY);
  for (auto& part : spec.parts) {
    if (::inotify_add_watch(fd->get(), part.hive->file().c_str(), IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF) < 0) {
      Fail(ERROR_ACCESS_DENIED);
    }
  }
  return fd;
}

bool WaitLoop(const WatchSpec& spec, const Descriptor& inotify, const std::vector<ChangeStamp>& before,
              int cancel_fd) {
  char events[4096];
  while (true) {
    pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    int n = ::poll(fds, cancel_fd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(ERROR_INVALID_HANDLE);
    }
    if (cancel_fd >= 0 && (fds[1].revents & POLLIN)) return false;
    while (::read(inotify.get(), events, sizeof events) > 0) {
    }
    if (Differs(spec, before, Stamps(spec))) return true;
  }
}

}  // namespace

bool WaitForChange(const WatchSpec& spec, int cancel_fd) {
  auto inotify = WatchFiles(spec);
  auto before = Stamps(spec);
  return WaitLoop(spec, *inotify, before, cancel_fd);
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

void ChangeWatches::Start(WatchSpec spec, int event_fd) {
  std::shared_ptr<Descriptor> inotify = WatchFiles(spec);
  auto before = Stamps(spec);
  int cancel = cancel_fd_;
  std::lock_guard lock(mutex_);
  threads_.emplace_back([spec = std::move(spec), inotify, before = std::move(before), cancel, event_fd] {
    try {
      if (!WaitLoop(spec, *inotify, before, cancel)) return;
    } catch (...) {
      // Nothing may escape a thread. The hive went away or failed: report
      // it as a change, so that the waiter looks and finds out.
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(event_fd, &one, sizeof one);
  });
}

}  // namespace zarvo::registry
