// Checks the block cipher and the chained-block layer against OpenSSL, an
// implementation of AES that shares no code with ours.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/key_digest.h"
#include "crypto/orvo_crypto_utils.h"
#include "crypto/rijndael.h"
#include "test_bytes.h"

namespace zarvo::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One pass of an OpenSSL cipher without padding.
Bytes OpenSsl(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key, const std::uint8_t* iv, const Bytes& in) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail), 1);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

const EVP_CIPHER* Ecb(std::size_t key_size) {
  return key_size == 16 ? EVP_aes_128_ecb() : key_size == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

TEST(OpenSslReference, BlocksAgreeForRandomKeysInBothDirections) {
  std::mt19937 random(12345);
  for (std::size_t key_size : {16u, 24u, 32u}) {
    for (int n = 0; n < 200; ++n) {
      Bytes key(key_size), block(16);
      for (auto& b : key) b = static_cast<std::uint8_t>(random());
      for (auto& b : block) b = static_cast<std::uint8_t>(random());
      TRijndaelContext encipher, decipher;
      RijndaelInit(key.data(), static_cast<int>(key_size), encipher, true);
      RijndaelInit(key.data(), static_cast<int>(key_size), decipher, false);
      Bytes ours = block;
      RijndaelBlock(encipher, ours.data());
      ASSERT_EQ(ours, OpenSsl(Ecb(key_size), true, key, nullptr, block)) << key_size;
      ours = block;
      RijndaelBlock(decipher, ours.data());
      ASSERT_EQ(ours, OpenSsl(Ecb(key_size), false, key, nullptr, block)) << key_size;
    }
  }
}

// After the leading block, the protected bytes are AES-256-CBC of the plain
// text followed by the final block, with the leading block as the IV.
TEST(OpenSslReference, ProtectedBytesAreCbcWithTheLeadingBlockAsIv) {
  for (std::size_t n : {0u, 1u, 5u, 15u, 16u, 17u, 33u, 100u, 1000u}) {
    const std::string text = test::Pattern(n, 29, 5);
    Bytes key(32);
    KeyDigestString(key.data(), 32, "reference");

    MemoryStream source(text);
    MemoryStream target;
    CipherStream(source, target, key.data(), 32, true);
    const std::string& stored = target.bytes();
    ASSERT_EQ(stored.size(), 16 * (n / 16 + 2)) << n;

    Bytes plain(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n / 16 * 16));
    std::uint8_t final_block[16] = {};
    std::memcpy(final_block, text.data() + n / 16 * 16, n % 16);
    final_block[15] = static_cast<std::uint8_t>(n % 16);
    plain.insert(plain.end(), final_block, final_block + 16);

    const auto* iv = reinterpret_cast<const std::uint8_t*>(stored.data());
    const Bytes expected = OpenSsl(EVP_aes_256_cbc(), true, key, iv, plain);
    EXPECT_EQ(Bytes(stored.begin() + 16, stored.end()), expected) << n;
  }
}

}  // namespace
}  // namespace zarvo::crypto
