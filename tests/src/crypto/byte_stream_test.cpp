#include "crypto/byte_stream.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zarvo::crypto {
namespace {

TEST(MemoryStream, ReadStopsShortAtTheEnd) {
  MemoryStream stream("abcdef");
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(stream.Read(buffer, 4), 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(stream.Read(buffer, 4), 0);
  EXPECT_EQ(stream.Read(buffer, 0), 0);
  EXPECT_EQ(stream.Read(buffer, -1), 0);
  EXPECT_EQ(stream.Position(), 6);
}

TEST(MemoryStream, WriteOverwritesAndGrows) {
  MemoryStream stream;
  stream.Write("hello", 5);
  EXPECT_EQ(stream.Size(), 5);
  stream.Seek(3);
  stream.Write("p!!", 3);
  EXPECT_EQ(stream.bytes(), "help!!");
  stream.Write("x", 0);
  EXPECT_EQ(stream.Size(), 6);
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros) {
  MemoryStream stream("ab");
  stream.Seek(4);
  char buffer[1];
  EXPECT_EQ(stream.Read(buffer, 1), 0);
  stream.Write("z", 1);
  EXPECT_EQ(stream.bytes(), std::string("ab\0\0z", 5));
}

TEST(MemoryStream, RewindAndNegativeSeek) {
  MemoryStream stream("xyz");
  char buffer[3];
  stream.Read(buffer, 3);
  stream.Rewind();
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_THROW(stream.Seek(-1), std::out_of_range);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(MemoryStream, TakeBytesEmptiesTheStream) {
  MemoryStream stream(std::string("a\0b", 3));
  EXPECT_EQ(stream.TakeBytes(), std::string("a\0b", 3));
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
}

}  // namespace
}  // namespace zarvo::crypto
