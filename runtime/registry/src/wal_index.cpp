#include "wal_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zarvo::registry {

namespace {
// The header is kept twice, one copy after the other; a writer updates the
// second copy, then the first.
constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kMappedBytes = 2 * kHeaderBytes;
constexpr std::size_t kIsInitOffset = 12;
}  // namespace

WalIndexHeader::WalIndexHeader(const std::filesystem::path& hive_file) {
  std::filesystem::path index = hive_file;
  index += "-shm";
  fd_ = ::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd_ < 0) return;
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(kMappedBytes)) {
    void* map = ::mmap(nullptr, kMappedBytes, PROT_READ, MAP_SHARED, fd_, 0);
    if (map != MAP_FAILED) map_ = static_cast<const volatile std::uint64_t*>(map);
  }
}

WalIndexHeader::~WalIndexHeader() {
  if (map_) ::munmap(const_cast<std::uint64_t*>(map_), kMappedBytes);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<WalIndexHeader::Bytes> WalIndexHeader::Read() const {
  if (!map_) return std::nullopt;
  // Word by word (the map is page-aligned); each copy as SQLite's readers
  // take it: the first, a barrier, the second.
  constexpr std::size_t kWords = kHeaderBytes / sizeof(std::uint64_t);
  std::array<std::uint64_t, kWords> first, second;
  for (std::size_t i = 0; i < kWords; ++i) first[i] = map_[i];
  std::atomic_thread_fence(std::memory_order_acquire);
  for (std::size_t i = 0; i < kWords; ++i) second[i] = map_[kWords + i];
  if (first != second) return std::nullopt;
  Bytes header;
  std::memcpy(header.data(), first.data(), kHeaderBytes);
  if (header[kIsInitOffset] == 0) return std::nullopt;
  return header;
}

}  // namespace zarvo::registry
