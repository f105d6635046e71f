// A cheap look at whether anything was committed to a hive: the header of
// SQLite's WAL index, the "-shm" file beside the hive, which every commit
// rewrites (its change counter rises with each transaction; the format is
// SQLite's documented WAL-index format). Reading it is a few memory loads,
// where asking SQLite (PRAGMA data_version) takes a read transaction with its
// file locks: this is what lets a walk by index over an unchanged hive cost
// little more than reading the rows.
//
// Only for a hive this process opened for writing, after its connection has
// read once: that connection then holds the index open, which keeps every
// other process from re-creating (truncating) it while it is mapped here.
//
// The index's locks are POSIX record locks, which belong to the process and
// go when the process closes any descriptor of the file: so the descriptor
// opened here stays open as long as the object lives, and the object must
// outlive the hive's SQLite connection (else closing it would drop the
// connection's hold on the index, and another process could truncate the
// index under both maps: a SIGBUS).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zarvo::registry {

class WalIndexHeader {
 public:
  using Bytes = std::array<std::uint8_t, 48>;

  // Maps the index beside `hive_file`; when it cannot (no such regular
  // file, too small), Read() always answers nothing.
  explicit WalIndexHeader(const std::filesystem::path& hive_file);
  ~WalIndexHeader();
  WalIndexHeader(const WalIndexHeader&) = delete;
  WalIndexHeader& operator=(const WalIndexHeader&) = delete;

  // The header as it stands, or nothing when it cannot be read consistently
  // (its two copies differ while a commit writes them, or it is not
  // initialised). Equal answers at two moments mean no commit in between.
  std::optional<Bytes> Read() const;

 private:
  int fd_ = -1;
  const volatile std::uint64_t* map_ = nullptr;
};

}  // namespace zarvo::registry
