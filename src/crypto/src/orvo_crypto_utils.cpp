#include "crypto/orvo_crypto_utils.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "crypto/key_digest.h"
#include "crypto/rijndael.h"
#include "text/code_page.h"

namespace zarvo::crypto {
namespace {

constexpr int kBlock = 16;
constexpr int kKeySize = 32;
constexpr std::int64_t kEncodeChunk = 45;  // bytes: 60 characters, no padding inside
constexpr std::int64_t kDecodeChunk = 88;  // characters: at most 66 bytes

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr char kFirstBase64Code = '+';
constexpr char kLastBase64Code = 'z';
constexpr std::uint8_t kNotInAlphabet = 127;

constexpr std::array<std::uint8_t, kLastBase64Code - kFirstBase64Code + 1> MakeDecodeTable() {
  std::array<std::uint8_t, kLastBase64Code - kFirstBase64Code + 1> table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i)
    table[static_cast<std::size_t>(kBase64Alphabet[i] - kFirstBase64Code)] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto kBase64DecodeTable = MakeDecodeTable();

[[noreturn]] void ThrowInvalidFormat() { throw ECipherException(std::string(kInvalidFileFormatMessage)); }
[[noreturn]] void ThrowInvalidBase64() { throw Exception(std::string(kInvalidBase64Message)); }

void ReadExactly(ByteStream& source, void* buffer, std::int64_t count) {
  if (source.Read(buffer, count) != count) ThrowInvalidFormat();
}

// Only the two clock bytes are defined; nothing ever reads the block back.
// The other 14 bytes are random so that the leading block, which is the
// chaining value of the first data block, differs between encryptions of the
// same text far more often than 16 bits of clock would make it. If the system
// has no randomness to give, zeros keep the format valid.
void FillLeadingBlock(std::uint8_t block[kBlock]) {
  std::memset(block, 0, kBlock);
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  block[0] = static_cast<std::uint8_t>(now_ms());
  block[1] = static_cast<std::uint8_t>(now_ms());
  std::size_t filled = 0;
  while (filled < kBlock - 2) {
    const ssize_t n = getrandom(block + 2 + filled, kBlock - 2 - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::memset(block + 2, 0, kBlock - 2);
      return;
    }
    filled += static_cast<std::size_t>(n);
  }
}

void EncryptStream(ByteStream& source, ByteStream& target, const TRijndaelContext& context) {
  const std::int64_t size = source.Size();
  std::uint8_t chain[kBlock];
  std::uint8_t block[kBlock];
  FillLeadingBlock(chain);
  RijndaelBlock(context, chain);
  target.Write(chain, kBlock);
  for (std::int64_t i = size / kBlock; i > 0; --i) {
    ReadExactly(source, block, kBlock);
    RijndaelChainBlock(context, chain, block);
    target.Write(block, kBlock);
    std::memcpy(chain, block, kBlock);
  }
  const auto rest = static_cast<std::uint8_t>(size % kBlock);
  std::memset(block, 0, kBlock);
  ReadExactly(source, block, rest);
  block[kBlock - 1] = rest;
  RijndaelChainBlock(context, chain, block);
  target.Write(block, kBlock);
}

void DecryptStream(ByteStream& source, ByteStream& target, const TRijndaelContext& context) {
  const std::int64_t blocks = source.Size() / kBlock;
  std::uint8_t chain[kBlock] = {};
  std::uint8_t block[kBlock];
  std::uint8_t kept[kBlock];
  // The leading block is only the first chaining value; a short read here
  // shows up at the final block.
  source.Read(chain, kBlock);
  for (std::int64_t i = blocks - 2; i > 0; --i) {
    ReadExactly(source, block, kBlock);
    std::memcpy(kept, block, kBlock);
    RijndaelChainBlock(context, chain, block);
    target.Write(block, kBlock);
    std::memcpy(chain, kept, kBlock);
  }
  ReadExactly(source, block, kBlock);
  RijndaelChainBlock(context, chain, block);
  // The encryptor writes 0..15. Anything else means a wrong pass phrase or
  // damaged data: handing back bytes of it as a connection string would be
  // a wrong result that looks like a right one.
  const std::uint8_t count = block[kBlock - 1];
  if (count >= kBlock) ThrowInvalidFormat();
  target.Write(block, count);
}

std::string CipherWithPassPhrase(std::u16string_view text, std::u16string_view pass_phrase, bool encrypt) {
  std::uint8_t key[kKeySize];
  KeyDigestString(key, kKeySize, text::WideToAnsi(pass_phrase));
  return CipherString(text::WideToAnsi(text), key, kKeySize, encrypt);
}

}  // namespace

std::string EncryptString(std::u16string_view text, std::u16string_view pass_phrase) {
  return CipherWithPassPhrase(text, pass_phrase, true);
}

std::string DecryptString(std::u16string_view text, std::u16string_view pass_phrase) {
  return CipherWithPassPhrase(text, pass_phrase, false);
}

std::string CipherString(std::string_view text, const std::uint8_t* key, int key_size, bool encrypt) {
  MemoryStream source(text);
  MemoryStream intermediate;
  MemoryStream result;
  if (encrypt) {
    CipherStream(source, intermediate, key, key_size, true);
    intermediate.Rewind();
    Base64EncodeStream(intermediate, result);
  } else {
    Base64DecodeStream(source, intermediate);
    intermediate.Rewind();
    CipherStream(intermediate, result, key, key_size, false);
  }
  return result.TakeBytes();
}

void CipherStream(ByteStream& source, ByteStream& target, const std::uint8_t* key, int key_size, bool encrypt) {
  TRijndaelContext context;
  RijndaelInit(key, key_size, context, encrypt);
  if (encrypt)
    EncryptStream(source, target, context);
  else
    DecryptStream(source, target, context);
}

void Base64EncodeStream(ByteStream& source, ByteStream& target) {
  std::uint8_t in[kEncodeChunk];
  char out[kEncodeChunk / 3 * 4];
  for (;;) {
    const std::int64_t n = source.Read(in, kEncodeChunk);
    if (n <= 0) break;
    std::int64_t written = 0;
    std::int64_t i = 0;
    for (; i + 3 <= n; i += 3) {
      out[written++] = kBase64Alphabet[in[i] >> 2];
      out[written++] = kBase64Alphabet[((in[i] << 4) | (in[i + 1] >> 4)) & 63];
      out[written++] = kBase64Alphabet[((in[i + 1] << 2) | (in[i + 2] >> 6)) & 63];
      out[written++] = kBase64Alphabet[in[i + 2] & 63];
    }
    if (n - i == 1) {
      out[written++] = kBase64Alphabet[in[i] >> 2];
      out[written++] = kBase64Alphabet[(in[i] << 4) & 48];
      out[written++] = '=';
      out[written++] = '=';
    } else if (n - i == 2) {
      out[written++] = kBase64Alphabet[in[i] >> 2];
      out[written++] = kBase64Alphabet[((in[i] << 4) & 48) | (in[i + 1] >> 4)];
      out[written++] = kBase64Alphabet[(in[i + 1] << 2) & 60];
      out[written++] = '=';
    }
    target.Write(out, written);
    if (n != kEncodeChunk) break;
  }
}

namespace {

// The alphabet index of `c`, or kNotInAlphabet for '=' and every other
// character; throws for a character outside '+'..'z'.
std::uint8_t DecodeEntry(char c) {
  if (c < kFirstBase64Code || c > kLastBase64Code) ThrowInvalidBase64();
  return kBase64DecodeTable[static_cast<std::size_t>(c - kFirstBase64Code)];
}

}  // namespace

void Base64DecodeStream(ByteStream& source, ByteStream& target) {
  char in[kDecodeChunk];
  std::uint8_t out[kDecodeChunk / 4 * 3];
  for (;;) {
    const std::int64_t n = source.Read(in, kDecodeChunk);
    if (n <= 0) break;
    // Only the last read can be short, so an incomplete group can only be
    // the text's last one: a truncated text, rejected rather than decoded
    // with whatever follows the characters read.
    if (n % 4 != 0) ThrowInvalidBase64();
    std::int64_t written = 0;
    for (std::int64_t g = 0; g < n; g += 4) {
      const char* c = in + g;
      const std::uint8_t t0 = DecodeEntry(c[0]);
      const std::uint8_t t1 = DecodeEntry(c[1]);
      const std::uint8_t t2 = DecodeEntry(c[2]);
      const std::uint8_t t3 = DecodeEntry(c[3]);
      // Every character is checked before the group yields a byte; "=" may
      // only pad the last one or two places.
      if (t0 == kNotInAlphabet || t1 == kNotInAlphabet) ThrowInvalidBase64();
      if (t2 == kNotInAlphabet && c[2] != '=') ThrowInvalidBase64();
      if (t3 == kNotInAlphabet && c[3] != '=') ThrowInvalidBase64();
      out[written++] = static_cast<std::uint8_t>((t0 << 2) | (t1 >> 4));
      if (c[2] == '=') continue;
      out[written++] = static_cast<std::uint8_t>((t1 << 4) | (t2 >> 2));
      if (c[3] == '=') continue;
      out[written++] = static_cast<std::uint8_t>((t2 << 6) | t3);
    }
    target.Write(out, written);
    if (n != kDecodeChunk) break;
  }
}

}  // namespace zarvo::crypto
