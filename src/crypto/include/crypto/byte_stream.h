// Byte streams for the codec: a minimal interface (read, write, size,
// position) and an in-memory implementation. Sizes and positions are 64-bit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo::crypto {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Copies up to `count` bytes from the current position to `buffer`, moves
  // the position on and returns how many were copied (0 at the end or for a
  // count of 0 or less).
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  // Writes `count` bytes at the current position, growing the stream as
  // needed, and moves the position on. Throws std::bad_alloc when memory is
  // exhausted; nothing is written then.
  virtual void Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  // Any position from 0 on; a negative one throws std::out_of_range.
  virtual void Seek(std::int64_t position) = 0;

  void Rewind() { Seek(0); }
};

// Bytes held in memory. Writing past the end (after seeking beyond it) fills
// the gap with zero bytes.
class MemoryStream final : public ByteStream {
 public:
  MemoryStream() = default;
  // A stream holding a copy of `bytes`, positioned at its start.
  explicit MemoryStream(std::string_view bytes) : bytes_(bytes) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  void Write(const void* buffer, std::int64_t count) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Position() const override { return position_; }
  void Seek(std::int64_t position) override;

  // The whole content, whatever the position.
  const std::string& bytes() const { return bytes_; }
  // Hands the content over and leaves the stream empty.
  std::string TakeBytes();

 private:
  std::string bytes_;
  std::int64_t position_ = 0;
};

}  // namespace zarvo::crypto
