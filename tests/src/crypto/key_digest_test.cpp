#include "crypto/key_digest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "test_bytes.h"

namespace zarvo::crypto {
namespace {

std::vector<std::uint8_t> Digest(std::string_view text, int size) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(size, 0)), 0xAA);
  KeyDigestString(out.data(), size, text);
  return out;
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < n; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string PatternText(std::size_t n) { return test::Pattern(n, 7, 3); }

TEST(StirWords, MixesTheReferenceWords) {
  std::uint32_t w = 1, x = 2, y = 3, z = 4;
  StirWords(w, x, y, z);
  EXPECT_EQ(w, 0x03F37DC9u);
  EXPECT_EQ(x, 0xF96D90F7u);
  EXPECT_EQ(y, 0xFCF0EB44u);
  EXPECT_EQ(z, 0xC9E4E3BBu);
}

TEST(KeyDigestTables, PiBytesStartWithPiFractionDigits) {
  const std::uint8_t expected[16] = {0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3,
                                     0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x44};
  EXPECT_EQ(0, std::memcmp(PiBytes.data(), expected, 16));
}

// Bailey-Borwein-Plouffe digit extraction: the fractional part of 16^d * pi,
// whose leading hexadecimal digits are digits d+1, d+2, ... of pi after the
// point. Doubles give several exact digits at these small positions.
double PiFractionAt(int d) {
  auto series = [d](int j) {
    double sum = 0;
    for (int k = 0; k <= d; ++k) {
      const int denominator = 8 * k + j;
      // 16^(d-k) mod denominator by square and multiply.
      long long power = 1, base = 16 % denominator;
      for (int e = d - k; e > 0; e >>= 1) {
        if (e & 1) power = power * base % denominator;
        base = base * base % denominator;
      }
      sum += static_cast<double>(power) / denominator;
      sum -= std::floor(sum);
    }
    for (int k = d + 1; k <= d + 20; ++k) sum += std::pow(16.0, d - k) / (8 * k + j);
    return sum - std::floor(sum);
  };
  double x = 4 * series(1) - 2 * series(4) - series(5) - series(6);
  return x - std::floor(x);
}

TEST(KeyDigestTables, EveryPiByteMatchesDigitExtraction) {
  for (int i = 0; i < 256; ++i) {
    const auto expected = static_cast<int>(std::floor(PiFractionAt(2 * i) * 256));
    EXPECT_EQ(PiBytes[static_cast<std::size_t>(i)], expected) << "byte " << i;
  }
}

TEST(KeyDigestTables, PadAndScheduleConstants) {
  EXPECT_EQ(DigestPad, (std::array<std::uint8_t, 8>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(StirScheduleConstants,
            (std::array<std::uint32_t, 4>{0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu}));
}

TEST(KeyDigest, InitSetsTheStartState) {
  TKeyDigestContext context;
  std::memset(&context, 0xEE, sizeof context);
  KeyDigestInit(context);
  EXPECT_EQ(context.buffer_index, 0);
  EXPECT_EQ(context.register_index, 0);
  EXPECT_EQ(0, std::memcmp(context.buffer, PiBytes.data(), 256));
  for (std::uint8_t b : context.key_register) EXPECT_EQ(b, 0x55);
}

// Golden values of this construction: stored records of every installation
// depend on them never changing.
TEST(KeyDigest, GoldenDigests) {
  struct Case {
    std::string text;
    const char* hex32;
  };
  const Case cases[] = {
      {"", "0bd132aa831c56ac1f92e61084a342d27e4f9a70b731ca1d0b76a3b9da8ece2c"},
      {"secret", "60e8a60079326715d45041bc99bd236995090a3c40cdc3b2c0f8189f1d5a991d"},
      {PatternText(300), "4a787bec366e4ca562e55ef736af6cd381075414cc35b2a8e05619403457bf53"},
  };
  for (const auto& c : cases) {
    const auto digest = Digest(c.text, 32);
    EXPECT_EQ(Hex(digest.data(), 32), c.hex32) << "length " << c.text.size();
  }
}

TEST(KeyDigest, SmallerSizeIsAPrefixAndSizeIsCappedAt256) {
  const auto full = Digest("pass phrase", 256);
  for (int size : {1, 15, 16, 32, 255, 256, 257, 1000}) {
    const auto digest = Digest("pass phrase", size);
    const int written = std::min(size, 256);
    EXPECT_EQ(0, std::memcmp(digest.data(), full.data(), static_cast<std::size_t>(written))) << size;
    for (std::size_t i = static_cast<std::size_t>(written); i < digest.size(); ++i)
      ASSERT_EQ(digest[i], 0xAA) << "size " << size << " wrote past 256 at " << i;
  }
}

TEST(KeyDigest, ZeroOrNegativeSizeWritesNothing) {
  std::uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  KeyDigestString(out, 0, "x");
  KeyDigestString(out, -5, "x");
  for (std::uint8_t b : out) EXPECT_EQ(b, 0xAA);
}

TEST(KeyDigest, ResultDoesNotDependOnHowInputIsSplit) {
  const std::string text = PatternText(600);
  const auto whole = Digest(text, 64);
  for (std::size_t piece : {1u, 3u, 7u, 8u, 9u, 255u, 256u, 257u}) {
    TKeyDigestContext context;
    KeyDigestInit(context);
    for (std::size_t i = 0; i < text.size(); i += piece) {
      const std::size_t n = std::min(piece, text.size() - i);
      KeyDigestUpdate(context, text.data() + i, static_cast<std::int64_t>(n));
      KeyDigestUpdate(context, text.data(), 0);   // nothing
      KeyDigestUpdate(context, text.data(), -1);  // nothing
    }
    std::vector<std::uint8_t> out(64);
    KeyDigestFinal(context, out.data(), 64);
    EXPECT_EQ(out, whole) << "pieces of " << piece;
  }
}

TEST(KeyDigest, DifferentInputsGiveDifferentKeys) {
  EXPECT_NE(Digest("secret", 32), Digest("Secret", 32));
  EXPECT_NE(Digest(std::string("a\0", 2), 32), Digest("a", 32));
  EXPECT_NE(Digest("", 32), Digest(std::string(1, '\0'), 32));
}

// Finalisation folds in 8 - (length mod 8) pad bytes (8 for a whole group),
// so the register is always stirred once more and the pad lands in the buffer.
TEST(KeyDigest, FinalPadsToTheNextGroupOfEight) {
  struct Case {
    std::size_t length;
    int pad;
  };
  const Case cases[] = {{0, 8}, {1, 7}, {7, 1}, {8, 8}, {9, 7}, {15, 1}, {16, 8}, {255, 1}, {256, 8}, {301, 3}};
  for (const auto& c : cases) {
    const std::string text = PatternText(c.length);
    TKeyDigestContext context;
    KeyDigestInit(context);
    KeyDigestUpdate(context, text.data(), static_cast<std::int64_t>(text.size()));
    TKeyDigestContext by_hand = context;
    std::uint8_t out[256];
    KeyDigestFinal(context, out, 256);
    EXPECT_EQ(context.buffer_index, static_cast<int>((c.length + c.pad) % 256)) << c.length;
    EXPECT_EQ(context.register_index, 0) << c.length;

    // The same finalisation spelled out: pad, key the stir cipher with the
    // register, encipher the buffer block by block.
    KeyDigestUpdate(by_hand, DigestPad.data(), c.pad);
    ASSERT_EQ(by_hand.register_index, 0);
    TStirCipherContext cipher;
    StirCipherInit(by_hand.key_register, cipher, 8);
    for (int offset = 0; offset < 256; offset += 16) StirCipherBlock(cipher, by_hand.buffer + offset);
    EXPECT_EQ(0, std::memcmp(out, by_hand.buffer, 256)) << c.length;
  }
}

TEST(KeyDigest, InputPast256BytesWrapsInTheBuffer) {
  std::string text = PatternText(258);
  TKeyDigestContext context;
  KeyDigestInit(context);
  KeyDigestUpdate(context, text.data(), 258);
  EXPECT_EQ(context.buffer_index, 2);
  EXPECT_EQ(context.register_index, 2);
  EXPECT_EQ(context.buffer[0], PiBytes[0] ^ static_cast<std::uint8_t>(text[0]) ^ static_cast<std::uint8_t>(text[256]));
  EXPECT_EQ(context.buffer[1], PiBytes[1] ^ static_cast<std::uint8_t>(text[1]) ^ static_cast<std::uint8_t>(text[257]));
  EXPECT_EQ(context.buffer[2], PiBytes[2] ^ static_cast<std::uint8_t>(text[2]));
}

TEST(KeyDigest, RegisterIsStirredInReversedWordOrderAfterEightBytes) {
  const std::uint8_t input[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TKeyDigestContext context;
  KeyDigestInit(context);
  KeyDigestUpdate(context, input, 7);
  EXPECT_EQ(context.key_register[6], 0x55 ^ 7);  // folded, not yet stirred
  KeyDigestUpdate(context, input + 7, 1);
  std::uint32_t r0 = 0x55555555u ^ 0x04030201u, r1 = 0x55555555u ^ 0x08070605u;
  std::uint32_t w = 0x55555555u, x = 0x55555555u, y = r1, z = r0;
  for (int i = 0; i < 4; ++i) StirWords(w, x, y, z);
  const std::uint32_t expected[4] = {w, x, y, z};
  std::uint32_t actual[4];
  std::memcpy(actual, context.key_register, 16);  // little-endian host
  EXPECT_EQ(0, std::memcmp(actual, expected, 16));
  EXPECT_EQ(context.register_index, 0);
}

TEST(StirCipher, RoundCountIsClampedAndAllSubkeysFilled) {
  const std::uint8_t key[16] = {};
  for (auto [asked, expected] : {std::pair{0, 4}, {3, 4}, {4, 4}, {8, 8}, {16, 16}, {17, 16}, {-1, 4}}) {
    TStirCipherContext context;
    StirCipherInit(key, context, asked);
    EXPECT_EQ(context.rounds, expected) << asked;
    EXPECT_EQ(context.encipher, 1);
  }
  // The schedule does not depend on the round count.
  TStirCipherContext four, sixteen;
  StirCipherInit(key, four, 4);
  StirCipherInit(key, sixteen, 16);
  EXPECT_EQ(0, std::memcmp(four.subkeys, sixteen.subkeys, sizeof four.subkeys));
}

TEST(StirCipher, BlockIsAFeistelNetworkOverTheSubkeys) {
  std::uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i * 17);
  TStirCipherContext context;
  StirCipherInit(key, context, 5);
  std::uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(200 - i);
  std::uint32_t words[4];
  std::memcpy(words, block, 16);
  std::uint32_t right0 = words[0], right1 = words[1], left0 = words[2], left1 = words[3];
  for (int r = 0; r < 5; ++r) {
    std::uint32_t w = right0, x = context.subkeys[r].lo, y = right1, z = context.subkeys[r].hi;
    StirWords(w, x, y, z);
    StirWords(y, z, w, x);  // the exchanged words, without moving them
    const std::uint32_t n0 = left0 ^ y ^ z, n1 = left1 ^ w ^ x;
    left0 = right0;
    left1 = right1;
    right0 = n0;
    right1 = n1;
  }
  StirCipherBlock(context, block);
  const std::uint32_t expected[4] = {left0, left1, right0, right1};
  EXPECT_EQ(0, std::memcmp(block, expected, 16));
}

}  // namespace
}  // namespace zarvo::crypto
