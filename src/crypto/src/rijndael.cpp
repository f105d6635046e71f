#include "crypto/rijndael.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zarvo::crypto {
namespace {

using Table = std::array<std::uint32_t, 256>;
using ByteTable = std::array<std::uint8_t, 256>;

constexpr std::uint8_t Times2(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Product in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = Times2(a);
    b >>= 1;
  }
  return product;
}

constexpr std::uint8_t RotateLeft8(std::uint8_t x, int n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr ByteTable MakeSBox() {
  ByteTable box{};
  for (int x = 0; x < 256; ++x) {
    // Multiplicative inverse as x^254 (0 maps to 0), then the affine map.
    std::uint8_t inverse = 1;
    std::uint8_t square = static_cast<std::uint8_t>(x);
    for (int e = 254; e != 0; e >>= 1) {
      if (e & 1) inverse = Multiply(inverse, square);
      square = Multiply(square, square);
    }
    if (x == 0) inverse = 0;
    box[x] = static_cast<std::uint8_t>(inverse ^ RotateLeft8(inverse, 1) ^ RotateLeft8(inverse, 2) ^
                                       RotateLeft8(inverse, 3) ^ RotateLeft8(inverse, 4) ^ 0x63);
  }
  return box;
}

constexpr ByteTable kSBox = MakeSBox();

constexpr ByteTable MakeInverseSBox() {
  ByteTable box{};
  for (int x = 0; x < 256; ++x) box[kSBox[x]] = static_cast<std::uint8_t>(x);
  return box;
}

constexpr ByteTable kInverseSBox = MakeInverseSBox();

// Column words hold row 0 in their low byte, so that a column loaded from
// memory little-endian lines up with them.
constexpr std::uint32_t Column(std::uint8_t r0, std::uint8_t r1, std::uint8_t r2, std::uint8_t r3) {
  return std::uint32_t{r0} | std::uint32_t{r1} << 8 | std::uint32_t{r2} << 16 | std::uint32_t{r3} << 24;
}

constexpr std::uint32_t RotateColumn(std::uint32_t word, int bytes) {
  return bytes == 0 ? word : (word << (8 * bytes)) | (word >> (32 - 8 * bytes));
}

// Row-r table: the column a byte in row r contributes after SubBytes and
// MixColumns; each row's table is row 0's rotated down by r.
constexpr std::array<Table, 4> MakeEncipherTables() {
  std::array<Table, 4> tables{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = kSBox[x];
    const std::uint32_t column = Column(Multiply(s, 2), s, s, Multiply(s, 3));
    for (int r = 0; r < 4; ++r) tables[r][x] = RotateColumn(column, r);
  }
  return tables;
}

// Row-r table: InvMixColumns of a column holding only x in row r.
constexpr std::array<Table, 4> MakeDecipherTables() {
  std::array<Table, 4> tables{};
  for (int x = 0; x < 256; ++x) {
    const auto b = static_cast<std::uint8_t>(x);
    const std::uint32_t column =
        Column(Multiply(b, 0x0E), Multiply(b, 0x09), Multiply(b, 0x0D), Multiply(b, 0x0B));
    for (int r = 0; r < 4; ++r) tables[r][x] = RotateColumn(column, r);
  }
  return tables;
}

constexpr std::array<Table, 4> kEncipher = MakeEncipherTables();
constexpr std::array<Table, 4> kDecipher = MakeDecipherTables();

static_assert(kSBox[0x00] == 0x63 && kSBox[0x53] == 0xED && kSBox[0xFF] == 0x16);
static_assert(kInverseSBox[0x63] == 0x00 && kInverseSBox[0xED] == 0x53);
static_assert(kEncipher[0][0x00] == 0xA56363C6u && kEncipher[1][0x00] == 0x6363C6A5u);

constexpr std::uint8_t kRcon[15] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40,
                                    0x80, 0x1B, 0x36, 0x6C, 0xD8, 0xAB, 0x4D};

inline std::uint32_t Load(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

inline void Store(std::uint8_t* bytes, std::uint32_t word) { std::memcpy(bytes, &word, 4); }

inline std::uint8_t Byte(std::uint32_t word, int row) { return static_cast<std::uint8_t>(word >> (8 * row)); }

static_assert(std::endian::native == std::endian::little,
              "column words are loaded from memory with row 0 in the low byte");

void Encipher(const TRijndaelContext& context, std::uint8_t block[16]) {
  const std::uint8_t* key = context.round_keys;
  std::uint32_t s0 = Load(block) ^ Load(key), s1 = Load(block + 4) ^ Load(key + 4),
                s2 = Load(block + 8) ^ Load(key + 8), s3 = Load(block + 12) ^ Load(key + 12);
  const Table& t0 = kEncipher[0];
  const Table& t1 = kEncipher[1];
  const Table& t2 = kEncipher[2];
  const Table& t3 = kEncipher[3];
  for (int round = 1; round < context.rounds; ++round) {
    key += 16;
    const std::uint32_t n0 = t0[Byte(s0, 0)] ^ t1[Byte(s1, 1)] ^ t2[Byte(s2, 2)] ^ t3[Byte(s3, 3)] ^ Load(key);
    const std::uint32_t n1 = t0[Byte(s1, 0)] ^ t1[Byte(s2, 1)] ^ t2[Byte(s3, 2)] ^ t3[Byte(s0, 3)] ^ Load(key + 4);
    const std::uint32_t n2 = t0[Byte(s2, 0)] ^ t1[Byte(s3, 1)] ^ t2[Byte(s0, 2)] ^ t3[Byte(s1, 3)] ^ Load(key + 8);
    const std::uint32_t n3 = t0[Byte(s3, 0)] ^ t1[Byte(s0, 1)] ^ t2[Byte(s1, 2)] ^ t3[Byte(s2, 3)] ^ Load(key + 12);
    s0 = n0;
    s1 = n1;
    s2 = n2;
    s3 = n3;
  }
  key += 16;
  const std::uint32_t state[4] = {s0, s1, s2, s3};
  for (int j = 0; j < 4; ++j) {
    const std::uint32_t column =
        Column(kSBox[Byte(state[j], 0)], kSBox[Byte(state[(j + 1) & 3], 1)],
               kSBox[Byte(state[(j + 2) & 3], 2)], kSBox[Byte(state[(j + 3) & 3], 3)]);
    Store(block + 4 * j, column ^ Load(key + 4 * j));
  }
}

// InvShiftRows and InvSubBytes for one new column: row r comes from the
// column r places to the left, through the inverse S-box.
inline std::uint32_t InverseShiftSubColumn(std::uint32_t row0, std::uint32_t row1, std::uint32_t row2,
                                           std::uint32_t row3) {
  return Column(kInverseSBox[Byte(row0, 0)], kInverseSBox[Byte(row1, 1)], kInverseSBox[Byte(row2, 2)],
                kInverseSBox[Byte(row3, 3)]);
}

// The straightforward inverse cipher: the round keys are used as the
// enciphering schedule holds them, and InvMixColumns (the tables) comes after
// AddRoundKey in each round.
void Decipher(const TRijndaelContext& context, std::uint8_t block[16]) {
  const std::uint8_t* key = context.round_keys + 16 * context.rounds;
  std::uint32_t s0 = Load(block) ^ Load(key), s1 = Load(block + 4) ^ Load(key + 4),
                s2 = Load(block + 8) ^ Load(key + 8), s3 = Load(block + 12) ^ Load(key + 12);
  std::uint32_t n0 = InverseShiftSubColumn(s0, s3, s2, s1), n1 = InverseShiftSubColumn(s1, s0, s3, s2),
                n2 = InverseShiftSubColumn(s2, s1, s0, s3), n3 = InverseShiftSubColumn(s3, s2, s1, s0);
  const Table& t0 = kDecipher[0];
  const Table& t1 = kDecipher[1];
  const Table& t2 = kDecipher[2];
  const Table& t3 = kDecipher[3];
  const auto mix = [&](std::uint32_t c) { return t0[Byte(c, 0)] ^ t1[Byte(c, 1)] ^ t2[Byte(c, 2)] ^ t3[Byte(c, 3)]; };
  for (int round = context.rounds - 1; round >= 1; --round) {
    key -= 16;
    s0 = mix(n0 ^ Load(key));
    s1 = mix(n1 ^ Load(key + 4));
    s2 = mix(n2 ^ Load(key + 8));
    s3 = mix(n3 ^ Load(key + 12));
    n0 = InverseShiftSubColumn(s0, s3, s2, s1);
    n1 = InverseShiftSubColumn(s1, s0, s3, s2);
    n2 = InverseShiftSubColumn(s2, s1, s0, s3);
    n3 = InverseShiftSubColumn(s3, s2, s1, s0);
  }
  key -= 16;
  Store(block, n0 ^ Load(key));
  Store(block + 4, n1 ^ Load(key + 4));
  Store(block + 8, n2 ^ Load(key + 8));
  Store(block + 12, n3 ^ Load(key + 12));
}

}  // namespace

void RijndaelInit(const std::uint8_t* key, int key_size, TRijndaelContext& context, bool encrypt) {
  std::memset(&context, 0, sizeof context);
  context.encrypt = encrypt ? 1 : 0;
  const int copied = std::clamp(key_size, 0, static_cast<int>(sizeof context.round_keys));
  if (copied > 0) std::memcpy(context.round_keys, key, static_cast<std::size_t>(copied));
  const int nk = std::clamp(key_size / 4, 4, 8);
  context.rounds = nk + 6;
  std::uint8_t* w = context.round_keys;
  for (int i = nk; i < 4 * (context.rounds + 1); ++i) {
    std::uint8_t temp[4];
    std::memcpy(temp, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      const std::uint8_t first = temp[0];
      temp[0] = static_cast<std::uint8_t>(kSBox[temp[1]] ^ kRcon[i / nk]);
      temp[1] = kSBox[temp[2]];
      temp[2] = kSBox[temp[3]];
      temp[3] = kSBox[first];
    } else if (nk != 4 && nk != 6 && i % nk == 4) {
      for (auto& b : temp) b = kSBox[b];
    }
    for (int b = 0; b < 4; ++b) w[4 * i + b] = static_cast<std::uint8_t>(w[4 * (i - nk) + b] ^ temp[b]);
  }
}

void RijndaelBlock(const TRijndaelContext& context, std::uint8_t block[16]) {
  if (context.encrypt)
    Encipher(context, block);
  else
    Decipher(context, block);
}

void RijndaelChainBlock(const TRijndaelContext& context, const std::uint8_t chain[16], std::uint8_t block[16]) {
  if (context.encrypt) {
    XorBytes(block, chain, 16);
    Encipher(context, block);
  } else {
    Decipher(context, block);
    XorBytes(block, chain, 16);
  }
}

void XorBytes(void* destination, const void* source, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  const auto* in = static_cast<const std::uint8_t*>(source);
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    std::uint32_t a, b;
    std::memcpy(&a, out + i, 4);
    std::memcpy(&b, in + i, 4);
    a ^= b;
    std::memcpy(out + i, &a, 4);
  }
  for (; i < count; ++i) out[i] ^= in[i];
}

}  // namespace zarvo::crypto
