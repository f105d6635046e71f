// bench_crypto: prints, from one run,
//   - AES-256-CBC encipher and decipher throughput on 1 MiB through
//     RijndaelChainBlock, and OpenSSL's EVP AES-256-CBC on the same data with
//     AES-NI disabled and enabled, as ratios;
//   - the time of one EncryptString + DecryptString of a 100-character
//     connection string and the key digest's share of it.
//
// OpenSSL reads its CPU capability mask once, from OPENSSL_ia32cap, when the
// process starts; so each OpenSSL measurement runs in a child (this program
// again, with --openssl-child) started with or without the mask.
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/key_digest.h"
#include "crypto/orvo_crypto_utils.h"
#include "crypto/rijndael.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarvo::crypto::RijndaelChainBlock;
using zarvo::crypto::RijndaelInit;
using zarvo::crypto::TRijndaelContext;

constexpr std::size_t kDataSize = 1 << 20;
constexpr const char* kNoAesNiMask = "~0x200000200000000";  // AES-NI and PCLMULQDQ off

// Best of several timed runs, each at least ~50 ms, in seconds per call.
template <typename F>
double SecondsPerCall(F&& f) {
  double best = 1e30;
  for (int run = 0; run < 7; ++run) {
    int calls = 0;
    const auto start = Clock::now();
    double elapsed;
    do {
      f();
      ++calls;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.05);
    best = std::min(best, elapsed / calls);
  }
  return best;
}

double MiBPerSecond(double seconds) { return kDataSize / seconds / (1 << 20); }

std::vector<std::uint8_t> Data() {
  std::vector<std::uint8_t> data(kDataSize);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return data;
}

const std::uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const std::uint8_t kIv[16] = {0xA5};

struct Throughput {
  double encipher = 0;  // MiB/s
  double decipher = 0;
};

Throughput Ours() {
  std::vector<std::uint8_t> data = Data();
  TRijndaelContext encipher, decipher;
  RijndaelInit(kKey, 32, encipher, true);
  RijndaelInit(kKey, 32, decipher, false);
  Throughput result;
  result.encipher = MiBPerSecond(SecondsPerCall([&] {
    const std::uint8_t* chain = kIv;
    for (std::size_t i = 0; i < data.size(); i += 16) {
      RijndaelChainBlock(encipher, chain, data.data() + i);
      chain = data.data() + i;
    }
  }));
  result.decipher = MiBPerSecond(SecondsPerCall([&] {
    std::uint8_t chain[16], kept[16];
    std::memcpy(chain, kIv, 16);
    for (std::size_t i = 0; i < data.size(); i += 16) {
      std::memcpy(kept, data.data() + i, 16);
      RijndaelChainBlock(decipher, chain, data.data() + i);
      std::memcpy(chain, kept, 16);
    }
  }));
  return result;
}

double OpenSslCbc(bool encrypt) {
  std::vector<std::uint8_t> in = Data();
  std::vector<std::uint8_t> out(kDataSize + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const double seconds = SecondsPerCall([&] {
    int n = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &n);
  });
  EVP_CIPHER_CTX_free(ctx);
  return MiBPerSecond(seconds);
}

// Runs this program again as an OpenSSL-only child, with or without the
// capability mask, and reads its two figures.
bool OpenSslInChild(bool aes_ni, Throughput& result) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  const std::string command = (aes_ni ? std::string("env -u OPENSSL_ia32cap '")
                                      : std::string("env OPENSSL_ia32cap='") + kNoAesNiMask + "' '") +
                              self + "' --openssl-child";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return false;
  const int fields = std::fscanf(child, "%lf %lf", &result.encipher, &result.decipher);
  return pclose(child) == 0 && fields == 2;
}

std::u16string ConnectionString() {
  std::u16string text = u"Provider=PostgreSQL;Host=db.example.org;Port=5432;Database=sales;User ID=report;Password=";
  while (text.size() < 100) text += u'x';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--openssl-child") == 0) {
    std::printf("%f %f\n", OpenSslCbc(true), OpenSslCbc(false));
    return 0;
  }

  const Throughput ours = Ours();
  Throughput plain, accelerated;
  if (!OpenSslInChild(false, plain) || !OpenSslInChild(true, accelerated)) {
    std::fprintf(stderr, "bench_crypto: the OpenSSL child run failed\n");
    return 1;
  }

  std::printf("AES-256-CBC on 1 MiB (MiB/s; ratio = ours / OpenSSL)\n");
  std::printf("  %-28s %10s %10s\n", "", "encipher", "decipher");
  std::printf("  %-28s %10.1f %10.1f\n", "RijndaelChainBlock (tables)", ours.encipher, ours.decipher);
  std::printf("  %-28s %10.1f %10.1f\n", "OpenSSL, AES-NI disabled", plain.encipher, plain.decipher);
  std::printf("  %-28s %10.1f %10.1f\n", "OpenSSL, AES-NI enabled", accelerated.encipher, accelerated.decipher);
  std::printf("  %-28s %10.2f %10.2f\n", "ratio to OpenSSL w/o AES-NI", ours.encipher / plain.encipher,
              ours.decipher / plain.decipher);
  std::printf("  %-28s %10.2f %10.2f\n", "ratio to OpenSSL w/ AES-NI", ours.encipher / accelerated.encipher,
              ours.decipher / accelerated.decipher);

  const std::u16string text = ConnectionString();
  const std::u16string pass_phrase = u"una clave de ejemplo";
  const std::string stored = zarvo::crypto::EncryptString(text, pass_phrase);
  const std::u16string stored_wide(stored.begin(), stored.end());
  volatile std::size_t sink = 0;
  const double both = SecondsPerCall([&] {
    sink = sink + zarvo::crypto::EncryptString(text, pass_phrase).size();
    sink = sink + zarvo::crypto::DecryptString(stored_wide, pass_phrase).size();
  });
  std::uint8_t key[32];
  const double digest = SecondsPerCall([&] {
    zarvo::crypto::KeyDigestString(key, 32, "una clave de ejemplo");
    sink = sink + key[0];
  });
  std::printf("\nEncryptString + DecryptString of %zu characters: %.2f us\n", text.size(), both * 1e6);
  std::printf("  key digest: %.2f us per call, twice per pair = %.0f%% of the time\n", digest * 1e6,
              200.0 * digest / both);
  return 0;
}
