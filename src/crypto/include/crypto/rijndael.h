// AES (Rijndael with 128-bit blocks), exactly as FIPS-197 defines it for
// 16-, 24- and 32-byte keys, in both directions, plus one cipher-block-
// chaining step.
//
// Rounds are table-driven a 32-bit column at a time: four 1-KiB tables for
// enciphering rounds (SubBytes and MixColumns of one byte) and four for
// deciphering rounds (InvMixColumns of one byte; the inverse S-box is applied
// separately, as the straightforward inverse cipher does). The tables are
// computed at compile time and never change.
//
// A context belongs to the call sequence that built it; separate contexts may
// be used at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarvo::crypto {

struct TRijndaelContext {
  std::uint8_t encrypt;                // nonzero: enciphers; zero: deciphers
  std::int32_t rounds;                 // Nr = Nk + 6: 10, 12 or 14
  // The key schedule words w[0] .. w[4(Nr+1)-1], four per round key, each
  // stored first byte first; the rest is zero. Both directions hold the same
  // schedule.
  alignas(16) std::uint8_t round_keys[15 * 16];
};

// Fills `context` from `key_size` key bytes at `key`, for the given direction.
// Nk = key_size / 4 clamped to 4..8; a key shorter than 4*Nk bytes counts as
// zero-padded. Only 16, 24 and 32 are standard sizes; others follow the same
// expansion rule and exist for completeness.
void RijndaelInit(const std::uint8_t* key, int key_size, TRijndaelContext& context, bool encrypt);

// Enciphers or deciphers the 16 bytes at `block` in place, by the context's
// direction.
void RijndaelBlock(const TRijndaelContext& context, std::uint8_t block[16]);

// One chaining step in place. Enciphering: block ^= chain, then encipher.
// Deciphering: decipher, then block ^= chain. `chain` is left unchanged; the
// caller moves it on.
void RijndaelChainBlock(const TRijndaelContext& context, const std::uint8_t chain[16],
                        std::uint8_t block[16]);

// destination[i] ^= source[i] for i < count: whole 32-bit words first, the
// last 0..3 bytes one by one. The ranges may not partly overlap.
void XorBytes(void* destination, const void* source, std::size_t count);

}  // namespace zarvo::crypto
