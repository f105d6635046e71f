#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "automation/bstr.h"
#include "automation/oleauto.h"

namespace {

using zarvo::automation::AdoptBstr;
using zarvo::automation::Bstr;

TEST(SysAllocString, KeepsTheByteLengthBeforeTheTextAndATerminatorAfterIt) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  ULONG prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], u'\0');
  EXPECT_EQ(std::u16string_view(s), u"abc");
  SysFreeString(s);
}

TEST(SysAllocString, NullTextGivesNullAndNullReadsAsEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);  // accepted, does nothing
}

TEST(SysAllocStringLen, KeepsEmbeddedNulsAndAcceptsNullText) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(text, 3);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string_view(s, 3), std::u16string_view(text, 3));
  SysFreeString(s);

  BSTR blank = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 4u);
  EXPECT_EQ(blank[4], u'\0');
  SysFreeString(blank);
}

TEST(SysAllocStringByteLen, KeepsAnOddByteLengthAndTerminatesAfterIt) {
  BSTR s = SysAllocStringByteLen("abcde", 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 5u);
  EXPECT_EQ(SysStringLen(s), 2u);
  EXPECT_EQ(std::memcmp(s, "abcde", 5), 0);
  const char* bytes = reinterpret_cast<const char*>(s);
  EXPECT_EQ(bytes[5], 0);
  EXPECT_EQ(bytes[6], 0);
  SysFreeString(s);

  BSTR zeroed = SysAllocStringByteLen(nullptr, 3);
  EXPECT_EQ(SysStringByteLen(zeroed), 3u);
  SysFreeString(zeroed);
}

TEST(SysReAllocString, ReplacesTheStringEvenFromItsOwnText) {
  BSTR s = SysAllocString(u"hello world");
  ASSERT_TRUE(SysReAllocString(&s, s + 6));
  EXPECT_EQ(std::u16string_view(s), u"world");
  ASSERT_TRUE(SysReAllocStringLen(&s, s, 3));
  EXPECT_EQ(std::u16string_view(s), u"wor");
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
  SysFreeString(s);
}

TEST(BstrWrapper, NullAndEmptyAreTheSameValue) {
  Bstr null_string;
  Bstr empty_string(u"");
  EXPECT_EQ(null_string.get(), nullptr);
  EXPECT_NE(empty_string.get(), nullptr);
  EXPECT_TRUE(null_string.empty());
  EXPECT_TRUE(empty_string.empty());
  EXPECT_EQ(null_string, empty_string);
  EXPECT_EQ(null_string.view(), u"");
}

TEST(BstrWrapper, OwnsCopiesReleasesAndAdopts) {
  Bstr a(u"text");
  Bstr b = a;
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a, b);
  BSTR raw = a.release();
  EXPECT_EQ(a.get(), nullptr);
  Bstr adopted = AdoptBstr(raw);
  EXPECT_EQ(adopted, u"text");

  Bstr out;
  *out.put() = SysAllocString(u"from a call");
  EXPECT_EQ(out.view(), u"from a call");
  out.attach(SysAllocString(u"replaced"));
  EXPECT_EQ(out, u"replaced");
}

}  // namespace
