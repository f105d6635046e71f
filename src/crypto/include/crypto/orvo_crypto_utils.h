// `OrvoCryptoUtils`: protection of a connection string under a pass phrase.
//
// The stored text is Base64 (standard alphabet, "=" padding, no line breaks)
// of a chained-block AES-256 byte string keyed by the 32-byte key digest of
// the pass phrase:
//
//   C0      = E(L)            L: two clock bytes, then 14 random bytes
//   Ci      = E(Pi ^ Ci-1)    for each whole 16-byte block Pi of the text
//   Cq+1    = E(F ^ Cq)       F: the last n mod 16 bytes, zeros, count in F[15]
//
// so a text of n bytes gives 16 * (n / 16 + 2) bytes. There is no integrity
// check: a wrong pass phrase yields wrong bytes (or, when the count byte comes
// out above 15, ECipherException).
//
// Every function keeps its state in its own buffers and reads only constant
// tables and the clock: any thread, concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/byte_stream.h"
#include "errors/exception.h"

namespace zarvo::crypto {

// Raised for a protected byte string that cannot be a valid one: too short,
// or a final block whose count byte is above 15. Message "Invalid file format".
class ECipherException : public Exception {
 public:
  using Exception::Exception;
};

// Message of the `Exception` raised for text that is not well-formed Base64.
inline constexpr std::string_view kInvalidBase64Message = "Invalid Base64 Character";
// Message of ECipherException.
inline constexpr std::string_view kInvalidFileFormatMessage = "Invalid file format";

// The protected text of `text` under `pass_phrase`. Both are converted to the
// ANSI code page first (whole length, embedded NULs included; characters the
// code page lacks become '?'). Two calls with the same arguments normally give
// different texts; both decrypt to the same bytes.
std::string EncryptString(std::u16string_view text, std::u16string_view pass_phrase);

// The 8-bit bytes that the protected `text` holds. Both arguments are converted
// to the ANSI code page first. Throws Exception (kInvalidBase64Message) for a
// text that is not well-formed Base64, ECipherException for one that decodes
// to fewer than 32 bytes or to an impossible final block.
std::string DecryptString(std::u16string_view text, std::u16string_view pass_phrase);

// Encrypting: chained-block stream of `text`, then Base64. Decrypting: Base64
// decoding of `text`, then the chained-block stream backwards. Throws as
// DecryptString does.
std::string CipherString(std::string_view text, const std::uint8_t* key, int key_size, bool encrypt);

// Reads `source` to its end and appends the chained-block form of it to
// `target` (encrypting) or the plain bytes it holds (decrypting); bytes after
// the last whole block of a protected source are ignored.
// REQUIRES: `source` stands at its start (block counts come from its size).
// Throws ECipherException on a short read or, decrypting, a count byte above
// 15; `target` may then hold part of the result.
void CipherStream(ByteStream& source, ByteStream& target, const std::uint8_t* key, int key_size,
                  bool encrypt);

// Appends the Base64 text of `source`, read from its position to its end, to
// `target`. The whole output is the RFC 4648 encoding of those bytes.
void Base64EncodeStream(ByteStream& source, ByteStream& target);

// Appends the bytes of the Base64 text read from `source` (position to end)
// to `target`. A padded group may stand anywhere, so joined Base64 texts
// decode to the joined byte strings. Throws Exception (kInvalidBase64Message)
// for a character outside the alphabet ("=" counts only in the last two
// places of a group) and for a trailing group of fewer than four characters;
// `target` may then hold the bytes of the groups before.
void Base64DecodeStream(ByteStream& source, ByteStream& target);

}  // namespace zarvo::crypto
