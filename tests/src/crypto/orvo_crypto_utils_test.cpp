#include "crypto/orvo_crypto_utils.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "crypto/key_digest.h"
#include "crypto/rijndael.h"
#include "test_bytes.h"

namespace zarvo::crypto {
namespace {

using test::DecodeBase64;
using test::EncodeBase64;
using test::Pattern;

// Wide text whose ANSI form is `Pattern(n)` restricted to characters that
// convert one to one (0x00-0x7F and 0xA0-0xFF), zero characters included.
std::u16string WidePattern(std::size_t n) {
  std::u16string text(n, u'\0');
  for (std::size_t i = 0; i < n; ++i) {
    auto c = static_cast<char16_t>((i * 53 + 1) & 0xFF);
    if (c >= 0x80 && c < 0xA0) c = static_cast<char16_t>(c - 0x80);
    text[i] = c;
  }
  return text;
}

std::string Narrow(std::u16string_view wide) {
  std::string out;
  for (char16_t c : wide) out += static_cast<char>(c);
  return out;
}

std::array<std::uint8_t, 32> Key(std::string_view pass_phrase) {
  std::array<std::uint8_t, 32> key;
  KeyDigestString(key.data(), 32, pass_phrase);
  return key;
}

template <typename F>
void ExpectError(F&& call, std::string_view message, bool cipher_error, const std::string& label) {
  try {
    call();
    ADD_FAILURE() << label << ": no error";
  } catch (const ECipherException& e) {
    EXPECT_TRUE(cipher_error) << label << ": ECipherException " << e.message();
    EXPECT_EQ(e.message(), message) << label;
  } catch (const Exception& e) {
    EXPECT_FALSE(cipher_error) << label << ": plain Exception " << e.message();
    EXPECT_EQ(e.message(), message) << label;
  }
}

TEST(OrvoCryptoUtils, RoundTripsEveryShortLength) {
  for (std::size_t n = 0; n <= 130; ++n) {
    const std::u16string text = WidePattern(n);
    const std::string stored = EncryptString(text, u"pass");
    ASSERT_EQ(DecryptString(std::u16string(stored.begin(), stored.end()), u"pass"), Narrow(text)) << n;
  }
}

TEST(OrvoCryptoUtils, RoundTripsLongTextsWithZeroBytes) {
  const auto key = Key("long");
  for (std::size_t n : {1000u, 4096u, 70000u}) {
    std::string text = Pattern(n);
    text[0] = text[n / 2] = text[n - 1] = '\0';
    const std::string stored = CipherString(text, key.data(), 32, true);
    EXPECT_EQ(stored.size(), (16 * (n / 16 + 2) + 2) / 3 * 4) << n;
    EXPECT_EQ(CipherString(stored, key.data(), 32, false), text) << n;
  }
}

TEST(OrvoCryptoUtils, ProtectedAndTextLengths) {
  struct Case {
    std::size_t plain;
    std::size_t bytes;
    std::size_t characters;
  };
  const Case cases[] = {{0, 32, 44},  {1, 32, 44},  {15, 32, 44},  {16, 48, 64},  {31, 48, 64},
                        {32, 64, 88}, {47, 64, 88}, {48, 80, 108}, {100, 128, 172}};
  const auto key = Key("k");
  for (const auto& c : cases) {
    const std::string stored = CipherString(Pattern(c.plain), key.data(), 32, true);
    EXPECT_EQ(stored.size(), c.characters) << c.plain;
    EXPECT_EQ(DecodeBase64(stored).size(), c.bytes) << c.plain;
  }
}

TEST(OrvoCryptoUtils, EncryptingTwiceGivesDifferentTextsThatBothDecrypt) {
  std::set<std::string> texts;
  for (int i = 0; i < 20; ++i) {
    const std::string stored = EncryptString(u"Provider=SQLite;Data Source=/tmp/a.db", u"clave");
    EXPECT_EQ(DecryptString(std::u16string(stored.begin(), stored.end()), u"clave"),
              "Provider=SQLite;Data Source=/tmp/a.db");
    texts.insert(stored);
  }
  EXPECT_GT(texts.size(), 1u);
}

TEST(OrvoCryptoUtils, TextAndPassPhraseGoThroughTheAnsiCodePage) {
  // é and € have bytes of their own; U+0100 and U+0141 both become '?'.
  const std::string stored = EncryptString(u"caf\u00e9 \u20ac \u4e2d", u"p\u0100");
  const std::u16string wide(stored.begin(), stored.end());
  EXPECT_EQ(DecryptString(wide, u"p\u0141"), "caf\xe9 \x80 ?");
  EXPECT_EQ(DecryptString(wide, u"p?"), "caf\xe9 \x80 ?");
}

TEST(OrvoCryptoUtils, EmbeddedZeroCharactersCount) {
  const std::u16string pass(u"a\0b", 3);
  const std::u16string text(u"x\0y", 3);
  const std::string stored = EncryptString(text, pass);
  const std::u16string wide(stored.begin(), stored.end());
  EXPECT_EQ(DecryptString(wide, pass), std::string("x\0y", 3));
  try {
    EXPECT_NE(DecryptString(wide, u"a"), std::string("x\0y", 3));
  } catch (const ECipherException&) {
    // A wrong key may also produce an impossible count byte.
  }
}

TEST(OrvoCryptoUtils, WrongPassPhraseNeverGivesTheText) {
  for (int i = 0; i < 50; ++i) {
    const std::string stored = EncryptString(u"Password=hunter2", u"right");
    try {
      EXPECT_NE(DecryptString(std::u16string(stored.begin(), stored.end()), u"wrong"), "Password=hunter2");
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.message(), "Invalid file format");
    }
  }
}

TEST(OrvoCryptoUtils, EmptyPassPhraseIsValid) {
  const std::string stored = EncryptString(u"text", u"");
  EXPECT_EQ(DecryptString(std::u16string(stored.begin(), stored.end()), u""), "text");
}

TEST(OrvoCryptoUtils, ProtectedBytesFollowTheChainedBlockLayout) {
  const auto key = Key("layout");
  const std::string text = Pattern(37);  // two whole blocks and 5 bytes
  const std::string bytes = DecodeBase64(CipherString(text, key.data(), 32, true));
  ASSERT_EQ(bytes.size(), 64u);
  TRijndaelContext decipher;
  RijndaelInit(key.data(), 32, decipher, false);
  auto block = [&](int i) { return reinterpret_cast<const std::uint8_t*>(bytes.data()) + 16 * i; };
  std::uint8_t plain[16];
  for (int i = 1; i <= 3; ++i) {
    std::memcpy(plain, block(i), 16);
    RijndaelChainBlock(decipher, block(i - 1), plain);
    if (i < 3) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 16), text.substr(16 * (i - 1), 16)) << i;
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 5), text.substr(32));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(plain) + 5, 10), std::string(10, '\0'));
      EXPECT_EQ(plain[15], 5);
    }
  }
}

// The leading block holds two readings of a millisecond clock (low bytes)
// and 14 random bytes; nothing reads it back, but it must vary.
TEST(OrvoCryptoUtils, LeadingBlockHoldsClockBytesAndRandomFill) {
  const auto key = Key("k");
  TRijndaelContext decipher;
  RijndaelInit(key.data(), 32, decipher, false);
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  std::set<std::string> fills;
  for (int i = 0; i < 5; ++i) {
    const auto before = now_ms();
    const std::string bytes = DecodeBase64(CipherString("x", key.data(), 32, true));
    const auto after = now_ms();
    std::uint8_t leading[16];
    std::memcpy(leading, bytes.data(), 16);
    RijndaelBlock(decipher, leading);
    ASSERT_LT(after - before, 200);
    const auto first = static_cast<std::uint8_t>(leading[0] - static_cast<std::uint8_t>(before));
    const auto second = static_cast<std::uint8_t>(leading[1] - static_cast<std::uint8_t>(before));
    EXPECT_LE(first, after - before);
    EXPECT_LE(second, after - before);
    EXPECT_LE(first, second);
    fills.insert(std::string(reinterpret_cast<char*>(leading) + 2, 14));
  }
  EXPECT_EQ(fills.size(), 5u);
}

// A final block built by hand with the right key: the count byte decides.
std::string WithFinalCount(std::string_view pass_phrase, std::uint8_t count) {
  const auto key = Key(pass_phrase);
  TRijndaelContext encipher;
  RijndaelInit(key.data(), 32, encipher, true);
  std::uint8_t bytes[32] = {};
  std::uint8_t* leading = bytes;
  std::uint8_t* final_block = bytes + 16;
  for (int i = 0; i < 16; ++i) leading[i] = static_cast<std::uint8_t>(i + 100);
  for (int i = 0; i < 15; ++i) final_block[i] = static_cast<std::uint8_t>('a' + i);
  final_block[15] = count;
  RijndaelChainBlock(encipher, leading, final_block);
  return EncodeBase64(std::string_view(reinterpret_cast<char*>(bytes), 32));
}

TEST(OrvoCryptoUtils, FinalBlockCountUpToFifteenIsHonoured) {
  for (std::uint8_t count : {0, 1, 14, 15}) {
    const std::string stored = WithFinalCount("k", count);
    EXPECT_EQ(DecryptString(std::u16string(stored.begin(), stored.end()), u"k"),
              std::string("abcdefghijklmno").substr(0, count));
  }
}

TEST(OrvoCryptoUtils, FinalBlockCountAboveFifteenIsInvalidFormat) {
  for (int count : {16, 17, 100, 255}) {
    const std::string stored = WithFinalCount("k", static_cast<std::uint8_t>(count));
    ExpectError([&] { DecryptString(std::u16string(stored.begin(), stored.end()), u"k"); },
                "Invalid file format", true, "count " + std::to_string(count));
  }
}

TEST(OrvoCryptoUtils, BytesAfterTheLastWholeBlockAreIgnored) {
  const auto key = Key("k");
  const std::string stored = CipherString("connection", key.data(), 32, true);
  const std::string bytes = DecodeBase64(stored);
  for (std::size_t extra : {1u, 2u, 15u}) {
    const std::string longer = EncodeBase64(bytes + std::string(extra, '\x5A'));
    EXPECT_EQ(CipherString(longer, key.data(), 32, false), "connection") << extra;
  }
}

TEST(OrvoCryptoUtils, DecryptRejectsMalformedText) {
  const std::string valid = EncryptString(u"x", u"k");
  ASSERT_EQ(valid.size(), 44u);
  const std::u16string wide(valid.begin(), valid.end());
  struct Case {
    std::string label;
    std::u16string text;
    const char* message;
    bool cipher_error;
  };
  const Case cases[] = {
      {"empty", u"", "Invalid file format", true},
      {"40 characters", wide.substr(0, 40), "Invalid file format", true},
      {"31 bytes", std::u16string(u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==").substr(0, 40) + u"AA==",
       "Invalid file format", true},
      {"space", wide.substr(0, 20) + u" " + wide.substr(21), "Invalid Base64 Character", false},
      {"line break", wide.substr(0, 40) + u"\n" + wide.substr(41), "Invalid Base64 Character", false},
      {"trailing line break", wide + u"\r\n", "Invalid Base64 Character", false},
      {"43 characters", wide.substr(0, 43), "Invalid Base64 Character", false},
      {"45 characters", wide + u"A", "Invalid Base64 Character", false},
      {"= first", u"=" + wide.substr(1), "Invalid Base64 Character", false},
      {"= second", wide.substr(0, 1) + u"=" + wide.substr(2), "Invalid Base64 Character", false},
      {"colon", wide.substr(0, 10) + u":" + wide.substr(11), "Invalid Base64 Character", false},
      {"e acute", wide.substr(0, 10) + u"\u00e9" + wide.substr(11), "Invalid Base64 Character", false},
      {"unmappable", wide.substr(0, 10) + u"\u4e2d" + wide.substr(11), "Invalid Base64 Character", false},
      {"zero character", wide.substr(0, 10) + std::u16string(1, u'\0') + wide.substr(11),
       "Invalid Base64 Character", false},
  };
  for (const auto& c : cases) {
    ExpectError([&] { DecryptString(c.text, u"k"); }, c.message, c.cipher_error, c.label);
  }
}

TEST(OrvoCryptoUtils, CipherStreamAppendsToTheTarget) {
  const auto key = Key("k");
  MemoryStream source("abc");
  MemoryStream target("head");
  target.Seek(4);
  CipherStream(source, target, key.data(), 32, true);
  EXPECT_EQ(target.Size(), 4 + 32);
  EXPECT_EQ(target.bytes().substr(0, 4), "head");

  MemoryStream protected_bytes(target.bytes().substr(4));
  MemoryStream plain(">");
  plain.Seek(1);
  CipherStream(protected_bytes, plain, key.data(), 32, false);
  EXPECT_EQ(plain.bytes(), ">abc");
}

TEST(OrvoCryptoUtils, ShortDecryptSourceIsInvalidFormat) {
  const auto key = Key("k");
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u}) {
    MemoryStream source(Pattern(n));
    MemoryStream target;
    ExpectError([&] { CipherStream(source, target, key.data(), 32, false); }, "Invalid file format", true,
                std::to_string(n) + " bytes");
  }
}

}  // namespace
}  // namespace zarvo::crypto
