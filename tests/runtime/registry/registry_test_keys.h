// Small helpers shared by the registry tests.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "registry/registry.h"
#include "support/fork.h"

namespace zarvo::testing {

// An open key, closed when the holder goes.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY h) : h_(h) {}
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }

  HKEY get() const { return h_; }
  PHKEY put() {
    if (h_) RegCloseKey(h_);
    h_ = nullptr;
    return &h_;
  }
  HKEY release() {
    HKEY h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HKEY h_ = nullptr;
};

inline Key CreateKeyW(HKEY root, const char16_t* path) {
  Key key;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr), ERROR_SUCCESS);
  return key;
}

inline Key OpenKeyW(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
  Key key;
  EXPECT_EQ(RegOpenKeyExW(root, path, 0, access, key.put()), ERROR_SUCCESS);
  return key;
}

inline LSTATUS SetString(HKEY key, const char16_t* name, std::u16string_view data, DWORD type = REG_SZ) {
  std::u16string with_nul(data);
  with_nul.push_back(u'\0');
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(with_nul.data()),
                        static_cast<DWORD>(with_nul.size() * 2));
}

// The string value `name`, or "<missing>" when it cannot be read.
inline std::u16string GetString(HKEY key, const char16_t* name) {
  char16_t buffer[1024] = {};
  DWORD size = sizeof buffer - 2;
  DWORD type = 0;
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (rc != ERROR_SUCCESS) return u"<missing>";
  return std::u16string(buffer);
}

// An eventfd for asynchronous change watches (RegNotifyChangeKeyValue).
class EventFd {
 public:
  EventFd() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
  ~EventFd() { ::close(fd_); }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;
  HANDLE handle() const { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_)); }
  // Whether the event fires within `wait`. A generous wait for the positive
  // cases only bounds a hang; the negative cases wait briefly.
  bool Fired(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }

 private:
  int fd_;
};

// Runs `body` in a forked child process, which opens the hives afresh (a
// connection of its own, as another process has). The child's failure (false)
// fails the test.
inline void InChildProcess(const std::function<bool()>& body) {
  pid_t pid = zarvo::testing::ForkWhenOtherThreadsSleep();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace zarvo::testing
