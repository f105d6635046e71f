#include "crypto/rijndael.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zarvo::crypto {
namespace {

std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

struct Vector {
  const char* name;
  const char* key;
  const char* cipher;
  int rounds;
};

// FIPS-197 Appendix C: the same plain text under a 128-, 192- and 256-bit key.
const Vector kAppendixC[] = {
    {"AES-128", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
    {"AES-192", "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
    {"AES-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089", 14},
};
constexpr const char* kAppendixCPlain = "00112233445566778899aabbccddeeff";

TEST(Rijndael, AppendixCVectorsBothDirections) {
  for (const auto& v : kAppendixC) {
    const auto key = FromHex(v.key);
    const auto plain = FromHex(kAppendixCPlain);
    const auto cipher = FromHex(v.cipher);

    TRijndaelContext encipher;
    RijndaelInit(key.data(), static_cast<int>(key.size()), encipher, true);
    EXPECT_EQ(encipher.rounds, v.rounds) << v.name;
    EXPECT_EQ(encipher.encrypt, 1) << v.name;
    auto block = plain;
    RijndaelBlock(encipher, block.data());
    EXPECT_EQ(block, cipher) << v.name;

    TRijndaelContext decipher;
    RijndaelInit(key.data(), static_cast<int>(key.size()), decipher, false);
    EXPECT_EQ(decipher.encrypt, 0) << v.name;
    RijndaelBlock(decipher, block.data());
    EXPECT_EQ(block, plain) << v.name;

    // Both directions hold the same schedule.
    EXPECT_EQ(0, std::memcmp(encipher.round_keys, decipher.round_keys, sizeof encipher.round_keys)) << v.name;
  }
}

// FIPS-197 Appendix A.1: the expansion of a 128-bit key ends in the words
// d014f9a8 c9ee2589 e13f0cc8 b6630ca6; everything after round key 10 is zero.
TEST(Rijndael, KeyScheduleMatchesAppendixAAndLeavesTheRestZero) {
  const auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  TRijndaelContext context;
  std::memset(&context, 0xEE, sizeof context);
  RijndaelInit(key.data(), 16, context, true);
  EXPECT_EQ(std::vector<std::uint8_t>(context.round_keys, context.round_keys + 16), key);
  EXPECT_EQ(std::vector<std::uint8_t>(context.round_keys + 16, context.round_keys + 20), FromHex("a0fafe17"));
  EXPECT_EQ(std::vector<std::uint8_t>(context.round_keys + 160, context.round_keys + 176),
            FromHex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
  for (std::size_t i = 176; i < sizeof context.round_keys; ++i) ASSERT_EQ(context.round_keys[i], 0) << i;
}

// A.3: the 256-bit expansion's last word.
TEST(Rijndael, KeyScheduleOf256BitKeyMatchesAppendixA) {
  const auto key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  TRijndaelContext context;
  RijndaelInit(key.data(), 32, context, true);
  EXPECT_EQ(std::vector<std::uint8_t>(context.round_keys + 236, context.round_keys + 240), FromHex("706c631e"));
  EXPECT_EQ(std::vector<std::uint8_t>(context.round_keys + 32, context.round_keys + 36), FromHex("9ba35411"));
}

TEST(Rijndael, RoundCountFollowsKeySize) {
  const std::vector<std::uint8_t> key(64, 0x42);
  for (auto [size, rounds] : {std::pair{16, 10}, {24, 12}, {32, 14}, {0, 10}, {8, 10}, {20, 11}, {28, 13}, {40, 14}}) {
    TRijndaelContext context;
    RijndaelInit(key.data(), size, context, true);
    EXPECT_EQ(context.rounds, rounds) << "key size " << size;
  }
}

TEST(Rijndael, NonStandardKeySizesRoundTrip) {
  const std::vector<std::uint8_t> key(64, 0x17);
  for (int size : {0, 5, 20, 28, 40}) {
    TRijndaelContext encipher, decipher;
    RijndaelInit(key.data(), size, encipher, true);
    RijndaelInit(key.data(), size, decipher, false);
    std::uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint8_t original[16];
    std::memcpy(original, block, 16);
    RijndaelBlock(encipher, block);
    EXPECT_NE(0, std::memcmp(block, original, 16)) << size;
    RijndaelBlock(decipher, block);
    EXPECT_EQ(0, std::memcmp(block, original, 16)) << size;
  }
}

TEST(Rijndael, EncipherThenDecipherRestoresManyBlocks) {
  std::uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 31 + 7);
  TRijndaelContext encipher, decipher;
  RijndaelInit(key, 32, encipher, true);
  RijndaelInit(key, 32, decipher, false);
  std::uint8_t block[16] = {};
  for (int n = 0; n < 1000; ++n) {
    std::uint8_t original[16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(block[i] * 13 + n + i);
    std::memcpy(original, block, 16);
    RijndaelBlock(encipher, block);
    RijndaelBlock(decipher, block);
    ASSERT_EQ(0, std::memcmp(block, original, 16)) << n;
  }
}

TEST(Rijndael, ChainBlockRoundTripLeavesTheChainingValueAlone) {
  const auto key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  TRijndaelContext encipher, decipher;
  RijndaelInit(key.data(), 32, encipher, true);
  RijndaelInit(key.data(), 32, decipher, false);
  const auto chain = FromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
  const auto plain = FromHex(kAppendixCPlain);
  auto chain_copy = chain;
  auto block = plain;

  RijndaelChainBlock(encipher, chain_copy.data(), block.data());
  EXPECT_EQ(chain_copy, chain);
  // Enciphering combines first: the same as enciphering plain ^ chain alone.
  auto expected = plain;
  XorBytes(expected.data(), chain.data(), 16);
  RijndaelBlock(encipher, expected.data());
  EXPECT_EQ(block, expected);

  RijndaelChainBlock(decipher, chain_copy.data(), block.data());
  EXPECT_EQ(chain_copy, chain);
  EXPECT_EQ(block, plain);
}

TEST(XorBytes, CombinesExactlyCountBytes) {
  for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 16u}) {
    std::uint8_t destination[20];
    std::uint8_t source[20];
    for (int i = 0; i < 20; ++i) {
      destination[i] = static_cast<std::uint8_t>(0x30 + i);
      source[i] = static_cast<std::uint8_t>(0xF0 - 3 * i);
    }
    XorBytes(destination, source, count);
    for (std::size_t i = 0; i < 20; ++i) {
      const auto original = static_cast<std::uint8_t>(0x30 + i);
      const auto expected = i < count ? static_cast<std::uint8_t>(original ^ source[i]) : original;
      EXPECT_EQ(destination[i], expected) << "count " << count << " byte " << i;
    }
  }
}

TEST(XorBytes, WorksOnUnalignedRanges) {
  alignas(8) std::uint8_t destination[24] = {};
  alignas(8) std::uint8_t source[24];
  for (int i = 0; i < 24; ++i) source[i] = static_cast<std::uint8_t>(i + 1);
  XorBytes(destination + 1, source + 3, 9);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(destination[i], (i >= 1 && i < 10) ? i + 3 : 0) << i;
}

}  // namespace
}  // namespace zarvo::crypto
