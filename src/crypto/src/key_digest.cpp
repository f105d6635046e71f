#include "crypto/key_digest.h"

#include <algorithm>
#include <cstring>

namespace zarvo::crypto {

const std::array<std::uint8_t, 256> PiBytes = {
    0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3, 0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x44,
    0xA4, 0x09, 0x38, 0x22, 0x29, 0x9F, 0x31, 0xD0, 0x08, 0x2E, 0xFA, 0x98, 0xEC, 0x4E, 0x6C, 0x89,
    0x45, 0x28, 0x21, 0xE6, 0x38, 0xD0, 0x13, 0x77, 0xBE, 0x54, 0x66, 0xCF, 0x34, 0xE9, 0x0C, 0x6C,
    0xC0, 0xAC, 0x29, 0xB7, 0xC9, 0x7C, 0x50, 0xDD, 0x3F, 0x84, 0xD5, 0xB5, 0xB5, 0x47, 0x09, 0x17,
    0x92, 0x16, 0xD5, 0xD9, 0x89, 0x79, 0xFB, 0x1B, 0xD1, 0x31, 0x0B, 0xA6, 0x98, 0xDF, 0xB5, 0xAC,
    0x2F, 0xFD, 0x72, 0xDB, 0xD0, 0x1A, 0xDF, 0xB7, 0xB8, 0xE1, 0xAF, 0xED, 0x6A, 0x26, 0x7E, 0x96,
    0xBA, 0x7C, 0x90, 0x45, 0xF1, 0x2C, 0x7F, 0x99, 0x24, 0xA1, 0x99, 0x47, 0xB3, 0x91, 0x6C, 0xF7,
    0x08, 0x01, 0xF2, 0xE2, 0x85, 0x8E, 0xFC, 0x16, 0x63, 0x69, 0x20, 0xD8, 0x71, 0x57, 0x4E, 0x69,
    0xA4, 0x58, 0xFE, 0xA3, 0xF4, 0x93, 0x3D, 0x7E, 0x0D, 0x95, 0x74, 0x8F, 0x72, 0x8E, 0xB6, 0x58,
    0x71, 0x8B, 0xCD, 0x58, 0x82, 0x15, 0x4A, 0xEE, 0x7B, 0x54, 0xA4, 0x1D, 0xC2, 0x5A, 0x59, 0xB5,
    0x9C, 0x30, 0xD5, 0x39, 0x2A, 0xF2, 0x60, 0x13, 0xC5, 0xD1, 0xB0, 0x23, 0x28, 0x60, 0x85, 0xF0,
    0xCA, 0x41, 0x79, 0x18, 0xB8, 0xDB, 0x38, 0xEF, 0x8E, 0x79, 0xDC, 0xB0, 0x60, 0x3A, 0x18, 0x0E,
    0x6C, 0x9E, 0x0E, 0x8B, 0xB0, 0x1E, 0x8A, 0x3E, 0xD7, 0x15, 0x77, 0xC1, 0xBD, 0x31, 0x4B, 0x27,
    0x78, 0xAF, 0x2F, 0xDA, 0x55, 0x60, 0x5C, 0x60, 0xE6, 0x55, 0x25, 0xF3, 0xAA, 0x55, 0xAB, 0x94,
    0x57, 0x48, 0x98, 0x62, 0x63, 0xE8, 0x14, 0x40, 0x55, 0xCA, 0x39, 0x6A, 0x2A, 0xAB, 0x10, 0xB6,
    0xB4, 0xCC, 0x5C, 0x34, 0x11, 0x41, 0xE8, 0xCE, 0xA1, 0x54, 0x86, 0xAF, 0x7C, 0x72, 0xE9, 0x93,
};

const std::array<std::uint8_t, 8> DigestPad = {0x01, 0, 0, 0, 0, 0, 0, 0};

const std::array<std::uint32_t, 4> StirScheduleConstants = {0x55555555u, 0xAAAAAAAAu, 0x33333333u,
                                                            0xCCCCCCCCu};

namespace {

std::uint32_t LoadWord(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

void StoreWord(std::uint8_t* bytes, std::uint32_t word) {
  bytes[0] = static_cast<std::uint8_t>(word);
  bytes[1] = static_cast<std::uint8_t>(word >> 8);
  bytes[2] = static_cast<std::uint8_t>(word >> 16);
  bytes[3] = static_cast<std::uint8_t>(word >> 24);
}

// The register is stirred in reversed word order: R3 goes in as W.
void StirRegister(std::uint8_t* key_register) {
  std::uint32_t w = LoadWord(key_register + 12);
  std::uint32_t x = LoadWord(key_register + 8);
  std::uint32_t y = LoadWord(key_register + 4);
  std::uint32_t z = LoadWord(key_register);
  for (int i = 0; i < 4; ++i) StirWords(w, x, y, z);
  StoreWord(key_register, w);
  StoreWord(key_register + 4, x);
  StoreWord(key_register + 8, y);
  StoreWord(key_register + 12, z);
}

}  // namespace

void StirWords(std::uint32_t& w, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z) {
  w += z; z += w; w ^= w >> 7;
  x += w; w += x; x ^= x << 13;
  y += x; x += y; y ^= y >> 17;
  z += y; y += z; z ^= z << 9;
  w += z; z += w; w ^= w >> 3;
  x += w; w += x; x ^= x << 7;
  y += x; x += y; y ^= z >> 15;  // z, not y: the stored format depends on it
  z += y; y += z; z ^= z << 11;
}

void KeyDigestInit(TKeyDigestContext& context) {
  context.buffer_index = 0;
  std::memcpy(context.buffer, PiBytes.data(), PiBytes.size());
  context.register_index = 0;
  for (int i = 0; i < 4; ++i) StoreWord(context.key_register + 4 * i, 0x55555555u);
}

void KeyDigestUpdate(TKeyDigestContext& context, const void* data, std::int64_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::int64_t i = 0; i < length; ++i) {
    const std::uint8_t x = bytes[i];
    context.buffer[context.buffer_index] ^= x;
    context.buffer_index = (context.buffer_index + 1) & 0xFF;
    context.key_register[context.register_index] ^= x;
    if (++context.register_index == 8) {
      StirRegister(context.key_register);
      context.register_index = 0;
    }
  }
}

void KeyDigestFinal(TKeyDigestContext& context, void* output, int size) {
  // Always 1..8 pad bytes, so the register is stirred even after a whole group.
  KeyDigestUpdate(context, DigestPad.data(), 8 - context.register_index);
  TStirCipherContext cipher;
  StirCipherInit(context.key_register, cipher, 8);
  for (int offset = 0; offset < 256; offset += 16) StirCipherBlock(cipher, context.buffer + offset);
  if (size > 0) std::memcpy(output, context.buffer, static_cast<std::size_t>(std::min(size, 256)));
}

void KeyDigestBuffer(void* output, int size, const void* data, std::int64_t length) {
  TKeyDigestContext context;
  KeyDigestInit(context);
  KeyDigestUpdate(context, data, length);
  KeyDigestFinal(context, output, size);
}

void KeyDigestString(void* output, int size, std::string_view text) {
  KeyDigestBuffer(output, size, text.data(), static_cast<std::int64_t>(text.size()));
}

void StirCipherInit(const std::uint8_t key[16], TStirCipherContext& context, int rounds) {
  context.encipher = 1;
  context.rounds = std::clamp(rounds, 4, 16);
  const std::uint32_t k0 = LoadWord(key), k1 = LoadWord(key + 4), k2 = LoadWord(key + 8),
                      k3 = LoadWord(key + 12);
  std::uint32_t words[32];
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t s = StirScheduleConstants[i];
    std::uint32_t x0 = k0, x1 = s, x2 = k1, x3 = s, x4 = k2, x5 = s, x6 = k3, x7 = s;
    for (int j = 0; j < 8; ++j) {
      x0 ^= x1 << 11; x3 += x0; x1 += x2;
      x1 ^= x2 >> 2;  x4 += x1; x2 += x3;
      x2 ^= x3 << 8;  x5 += x2; x3 += x4;
      x3 ^= x4 >> 16; x6 += x3; x4 += x5;
      x4 ^= x5 << 10; x7 += x4; x5 += x6;
      x5 ^= x6 >> 4;  x0 += x5; x6 += x7;
      x6 ^= x7 << 8;  x1 += x6; x7 += x0;
      x7 ^= x0 >> 9;  x2 += x7; x0 += x1;
    }
    const std::uint32_t out[8] = {x0, x1, x2, x3, x4, x5, x6, x7};
    std::copy(out, out + 8, words + 8 * i);
  }
  for (int j = 0; j < 16; ++j) context.subkeys[j] = {words[2 * j], words[2 * j + 1]};
}

void StirCipherBlock(const TStirCipherContext& context, std::uint8_t block[16]) {
  std::uint32_t right0 = LoadWord(block), right1 = LoadWord(block + 4);
  std::uint32_t left0 = LoadWord(block + 8), left1 = LoadWord(block + 12);
  for (int r = 0; r < context.rounds; ++r) {
    std::uint32_t w = right0, x = context.subkeys[r].lo, y = right1, z = context.subkeys[r].hi;
    StirWords(w, x, y, z);
    std::swap(w, y);
    std::swap(x, z);
    StirWords(w, x, y, z);
    const std::uint32_t new0 = left0 ^ w ^ x, new1 = left1 ^ y ^ z;
    left0 = right0;
    left1 = right1;
    right0 = new0;
    right1 = new1;
  }
  StoreWord(block, left0);
  StoreWord(block + 4, left1);
  StoreWord(block + 8, right0);
  StoreWord(block + 12, right1);
}

}  // namespace zarvo::crypto
