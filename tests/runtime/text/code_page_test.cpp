#include "text/code_page.h"

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "base/win_error.h"

namespace {

using zarvo::text::AnsiToWide;
using zarvo::text::Utf8ToWide;
using zarvo::text::WideToAnsi;
using zarvo::text::WideToUtf8;

struct AnsiCase {
  std::u16string wide;
  std::string ansi;
};

TEST(CodePage, MapsEveryByteBothWays) {
  const std::vector<AnsiCase> cases = {
      {u"Descripci\u00F3n", "Descripci\xF3n"},
      {u"\u20AC", "\x80"},
      {u"\u201A\u0192\u201E\u2026\u2020\u2021\u02C6\u2030\u0160\u2039\u0152\u017D", "\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E"},
      {u"\u2018\u2019\u201C\u201D\u2022\u2013\u2014\u02DC\u2122\u0161\u203A\u0153\u017E\u0178",
       "\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F"},
      {u"\u00A0\u00FF", "\xA0\xFF"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi);
    EXPECT_EQ(AnsiToWide(c.ansi), c.wide);
  }
}

TEST(CodePage, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(WideToAnsi(u"\u0101\u4E2D"), "??");
  EXPECT_EQ(WideToAnsi(u"x\U0001F600y"), "x?y");  // one code point, one '?'
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xD800))), "?");
}

TEST(CodePage, Utf8RoundTripsAndReplacesBadSequences) {
  EXPECT_EQ(WideToUtf8(u"Descripci\u00F3n \U0001F600"), "Descripci\xC3\xB3n \xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("Descripci\xC3\xB3n \xF0\x9F\x98\x80"), u"Descripci\u00F3n \U0001F600");
  EXPECT_EQ(Utf8ToWide("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\uFFFD\uFFFD");        // overlong
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(CodePage, PlatformCallsFollowTheSizingContract) {
  char buffer[16] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00F3", -1, nullptr, 0, nullptr, nullptr), 2);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00F3", -1, buffer, sizeof buffer, nullptr, nullptr), 2);
  EXPECT_STREQ(buffer, "\xF3");

  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 3, buffer, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  BOOL used_default = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E2D", 1, buffer, sizeof buffer, nullptr, &used_default), 1);
  EXPECT_TRUE(used_default);
  EXPECT_EQ(buffer[0], '?');

  WCHAR wide[8] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80x", 2, wide, 8), 2);
  EXPECT_EQ(wide[0], u'\u20AC');

  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(437, 0, "abc", 3, wide, 8), 0);
  EXPECT_EQ(GetACP(), 1252u);
}

}  // namespace
