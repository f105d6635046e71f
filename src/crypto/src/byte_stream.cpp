#include "crypto/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zarvo::crypto {

std::int64_t MemoryStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t available = Size() - position_;
  const std::int64_t n = std::min(count, available);
  if (n <= 0) return 0;
  std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

void MemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  const auto end = static_cast<std::size_t>(position_ + count);
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ += count;
}

void MemoryStream::Seek(std::int64_t position) {
  if (position < 0) throw std::out_of_range("stream position before the start");
  position_ = position;
}

std::string MemoryStream::TakeBytes() {
  position_ = 0;
  return std::exchange(bytes_, std::string());
}

}  // namespace zarvo::crypto
