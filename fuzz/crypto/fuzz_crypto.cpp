// Fuzzes the decoding side of the connection-string protection, which reads
// text from the registry that anyone with write access may have changed.
//
// The first byte picks what the rest is fed to:
//   0: Base64DecodeStream; a text it accepts must re-encode to a text that
//      decodes to the same bytes.
//   1: DecryptString under the pass phrase "fuzz", each byte a character
//      (the seed corpus holds real protected texts under it).
//   2: EncryptString then DecryptString, which must give the text back.
// Only the system's own errors may escape the codec.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/orvo_crypto_utils.h"
#include "text/code_page.h"

namespace {

using namespace zarvo::crypto;

std::string Decode(std::string_view text) {
  MemoryStream source(text);
  MemoryStream target;
  Base64DecodeStream(source, target);
  return target.bytes();
}

std::string Encode(std::string_view bytes) {
  MemoryStream source(bytes);
  MemoryStream target;
  Base64EncodeStream(source, target);
  return target.bytes();
}

std::u16string Widen(std::string_view bytes) { return std::u16string(bytes.begin(), bytes.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::string bytes;
      try {
        bytes = Decode(rest);
      } catch (const zarvo::Exception&) {
        return 0;
      }
      if (Decode(Encode(bytes)) != bytes) std::abort();
      break;
    }
    case 1:
      try {
        (void)DecryptString(Widen(rest), u"fuzz");
      } catch (const zarvo::Exception&) {
      }
      break;
    case 2: {
      const std::u16string text = Widen(rest);
      const std::string stored = EncryptString(text, u"fuzz");
      if (DecryptString(Widen(stored), u"fuzz") != zarvo::text::WideToAnsi(text)) std::abort();
      break;
    }
  }
  return 0;
}
