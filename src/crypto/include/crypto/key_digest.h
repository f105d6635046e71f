// Key digest: turns a pass phrase (any byte string) into up to 256 bytes of
// key material.
//
// The construction is fixed bit for bit: stored connection strings decrypt
// only when every installation derives exactly the same key from the same
// pass phrase. A 256-byte buffer that starts as the binary expansion of pi
// collects the input by exclusive or, cycling; a 128-bit register collects it
// eight bytes at a time, stirred after each group. Finalisation pads the
// input, keys a small Feistel cipher (the stir cipher) with the register,
// enciphers the buffer with it and hands out a prefix.
//
// All state lives in the caller's context; the tables are constant. Any
// number of digests may run at once.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zarvo::crypto {

// The first 2048 bits of the fractional part of pi, most significant first
// (its hexadecimal digits after the point, two per byte: 24 3F 6A 88 ...).
extern const std::array<std::uint8_t, 256> PiBytes;
// Padding folded in at finalisation: 01 then zeros.
extern const std::array<std::uint8_t, 8> DigestPad;
// One constant per quarter of the stir cipher's key schedule.
extern const std::array<std::uint32_t, 4> StirScheduleConstants;

// Running state of one digest. Fields in this order:
struct TKeyDigestContext {
  std::int32_t buffer_index;           // next buffer position, 0..255
  std::uint8_t buffer[256];            // starts as PiBytes
  std::int32_t register_index;         // next register byte, 0..7
  std::uint8_t key_register[16];       // words R0..R3, little-endian
};

// Key schedule of the stir cipher.
struct TStirCipherContext {
  struct Subkey {
    std::uint32_t lo;
    std::uint32_t hi;
  };
  std::uint8_t encipher;               // always set: the digest only enciphers
  std::int32_t rounds;                 // 4..16
  Subkey subkeys[16];                  // rounds use subkeys 0..rounds-1
};

// Sets `context` to the start state.
void KeyDigestInit(TKeyDigestContext& context);

// Folds `length` bytes at `data` into `context`. A length of 0 or less does
// nothing (and `data` is not touched). The result depends only on the whole
// byte sequence, however it is split over calls.
void KeyDigestUpdate(TKeyDigestContext& context, const void* data, std::int64_t length);

// Pads, finalises and writes min(size, 256) bytes to `output` (nothing for a
// size of 0 or less). A smaller size gives a prefix of a larger one.
// The context is spent afterwards: start again with KeyDigestInit.
void KeyDigestFinal(TKeyDigestContext& context, void* output, int size);

// Init, Update and Final on a context of its own.
void KeyDigestBuffer(void* output, int size, const void* data, std::int64_t length);

// KeyDigestBuffer over all bytes of `text` (an empty text is zero bytes).
void KeyDigestString(void* output, int size, std::string_view text);

// The mixing step of the register stirring and the stir cipher: eight lines
// of add, add, shift-xor on the four words, in place.
void StirWords(std::uint32_t& w, std::uint32_t& x, std::uint32_t& y, std::uint32_t& z);

// Fills `context` from a 16-byte key; the round count is clamped to 4..16.
void StirCipherInit(const std::uint8_t key[16], TStirCipherContext& context, int rounds);

// Enciphers one 16-byte block in place.
void StirCipherBlock(const TStirCipherContext& context, std::uint8_t block[16]);

}  // namespace zarvo::crypto
