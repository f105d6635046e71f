#include "support/fork.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zarvo::testing {

namespace {

// The state letter of /proc/self/task/TID/stat, or 0 when the thread ended
// meanwhile. It follows the command name, which may itself hold ") ".
char ThreadState(const std::filesystem::path& task) {
  std::ifstream stat(task / "stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return 0;
  return text[name_end + 2];
}

bool OtherThreadsSleep() {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    if (task.path().filename() == self) continue;
    const char state = ThreadState(task.path());
    // R runs (maybe inside the allocator); D waits on a page or a disk,
    // perhaps in the middle of an allocation.
    if (state == 'R' || state == 'D') return false;
  }
  return true;
}

}  // namespace

pid_t ForkWhenOtherThreadsSleep() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!OtherThreadsSleep() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::fork();
}

}  // namespace zarvo::testing
