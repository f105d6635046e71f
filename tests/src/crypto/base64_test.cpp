#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/orvo_crypto_utils.h"
#include "test_bytes.h"

namespace zarvo::crypto {
namespace {

std::string Encode(std::string_view bytes) { return test::EncodeBase64(bytes); }
std::string Decode(std::string_view text) { return test::DecodeBase64(text); }

// Straight from the definition, six bits at a time, as a reference for the
// chunked encoder.
std::string ReferenceEncode(std::string_view bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char b : bytes) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += kAlphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) text += kAlphabet[(bits << (6 - count)) & 63];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

std::string Pattern(std::size_t n) { return test::Pattern(n, 37, 11); }

// Records what each read returned.
class RecordingStream final : public ByteStream {
 public:
  explicit RecordingStream(std::string_view bytes) : inner_(bytes) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = inner_.Read(buffer, count);
    reads.push_back(n);
    return n;
  }
  void Write(const void* buffer, std::int64_t count) override { inner_.Write(buffer, count); }
  std::int64_t Size() const override { return inner_.Size(); }
  std::int64_t Position() const override { return inner_.Position(); }
  void Seek(std::int64_t position) override { inner_.Seek(position); }

  std::vector<std::int64_t> reads;

 private:
  MemoryStream inner_;
};

struct Rfc4648Case {
  const char* bytes;
  const char* text;
};

const Rfc4648Case kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, EncodesRfc4648Vectors) {
  for (const auto& c : kRfc4648) EXPECT_EQ(Encode(c.bytes), c.text) << c.bytes;
}

TEST(Base64, DecodesRfc4648Vectors) {
  for (const auto& c : kRfc4648) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
}

TEST(Base64, ChunkedEncodingEqualsTheWholeEncodingForEveryLength) {
  for (std::size_t n = 0; n <= 200; ++n) {
    const std::string bytes = Pattern(n);
    const std::string text = Encode(bytes);
    ASSERT_EQ(text, ReferenceEncode(bytes)) << n;
    ASSERT_EQ(Decode(text), bytes) << n;
  }
  const std::string large = Pattern(100000);
  EXPECT_EQ(Decode(Encode(large)), large);
}

TEST(Base64, EncoderReadsFortyFiveBytesAtATime) {
  RecordingStream source(Pattern(100));
  MemoryStream target;
  Base64EncodeStream(source, target);
  EXPECT_EQ(source.reads, (std::vector<std::int64_t>{45, 45, 10}));
  RecordingStream whole(Pattern(90));
  Base64EncodeStream(whole, target);
  EXPECT_EQ(whole.reads, (std::vector<std::int64_t>{45, 45, 0}));
}

TEST(Base64, EncodesFromTheCurrentPosition) {
  MemoryStream source("xxfoo");
  source.Seek(2);
  MemoryStream target("prefix:");
  target.Seek(7);
  Base64EncodeStream(source, target);
  EXPECT_EQ(target.bytes(), "prefix:Zm9v");
}

TEST(Base64, EightyEightCharactersAreOneChunk) {
  const std::string bytes = Pattern(66);
  const std::string text = Encode(bytes);
  ASSERT_EQ(text.size(), 88u);
  RecordingStream source(text);
  MemoryStream target;
  Base64DecodeStream(source, target);
  EXPECT_EQ(target.bytes(), bytes);
  EXPECT_EQ(source.reads, (std::vector<std::int64_t>{88, 0}));
}

TEST(Base64, JoinedPaddedTextsDecodeToJoinedBytes) {
  EXPECT_EQ(Decode("Zg==Zm8=Zm9v"), "ffofoo");
  // Padding across a chunk boundary and in the middle of a later chunk.
  const std::string first = Pattern(64);   // 88 characters ending in "=="
  const std::string second = Pattern(10);
  const std::string third = Pattern(50);
  const std::string joined = Encode(first) + Encode(second) + Encode(third);
  EXPECT_EQ(Decode(joined), first + second + third);
}

TEST(Base64, GroupWithPaddingInThirdPlaceIgnoresTheFourth) {
  EXPECT_EQ(Decode("Zg=A"), "f");
}

TEST(Base64, AcceptsEveryAlphabetCharacter) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string bytes = Decode(alphabet);
  EXPECT_EQ(bytes.size(), 48u);
  EXPECT_EQ(Encode(bytes), alphabet);
}

TEST(Base64, RejectsMalformedText) {
  const char* const cases[] = {
      "Zm9 ",      // space
      "Zm9v\nZm9v",  // line break
      "Zm9v\r\n",  // line break at the end
      "Zm9\x01",   // control character
      "Zm9{",      // just above 'z'
      "Zm9*",      // just below '+'
      "Zm:v",      // inside '+'..'z', not in the alphabet
      "Zm9,", "Zm9-", "Zm9.", "Zm9@", "Zm9[", "Zm9`", "Zm9\\", "Zm9^", "Zm9_",
      "=m9v",      // padding in the first place
      "Z=9v",      // padding in the second place
      "====",
      "Zm9",       // incomplete group
      "Zm9vZ",     // incomplete group after a whole one
      "Zm9vZm",
      "Zm9vZm9",
      "Zm9v\xC3\xA9",  // above 'z'
  };
  for (const char* text : cases) {
    try {
      Decode(text);
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const ECipherException& e) {
      ADD_FAILURE() << "wrong class for \"" << text << "\"";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), "Invalid Base64 Character") << text;
    }
  }
}

TEST(Base64, IncompleteGroupAfterFullChunksIsRejected) {
  std::string text = Encode(Pattern(66)) + "Zm9";  // 88 + 3 characters
  EXPECT_THROW(Decode(text), Exception);
  text = Encode(Pattern(132)) + "Z";  // 176 + 1
  EXPECT_THROW(Decode(text), Exception);
}

TEST(Base64, DecodesEmptyTextToNothing) {
  RecordingStream source("");
  MemoryStream target;
  Base64DecodeStream(source, target);
  EXPECT_EQ(target.Size(), 0);
  EXPECT_EQ(source.reads, (std::vector<std::int64_t>{0}));
}

}  // namespace
}  // namespace zarvo::crypto
