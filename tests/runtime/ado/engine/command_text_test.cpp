#include "command_text.h"

#include <gtest/gtest.h>

#include "value_formats.h"

namespace zarvo::ado::engine {
namespace {

struct CallCase {
  const char* command;
  const char* name;
  const char* arguments;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.command; }

class ProcedureCallParse : public ::testing::TestWithParam<CallCase> {};

TEST_P(ProcedureCallParse, SplitsNameAndArguments) {
  auto call = ParseProcedureCall(GetParam().command);
  ASSERT_TRUE(call.ok()) << call.error().message;
  EXPECT_EQ(call.value().name, GetParam().name);
  EXPECT_EQ(call.value().arguments, GetParam().arguments);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcedureCallParse,
                         ::testing::Values(CallCase{"refresh", "refresh", ""},
                                           CallCase{"  refresh ; ", "refresh", ""},
                                           CallCase{"add_one(41)", "add_one", "41"},
                                           CallCase{"add_one ( 41 , 'x' )", "add_one", "41 , 'x'"},
                                           CallCase{"add_one 41, 'x'", "add_one", "41, 'x'"},
                                           CallCase{"EXEC add_one 41", "add_one", "41"},
                                           CallCase{"execute sales.add_one(1)", "sales.add_one", "1"},
                                           CallCase{"\"My Proc\"(1)", "\"My Proc\"", "1"},
                                           CallCase{"[dbo].[p] 1", "[dbo].[p]", "1"}));

TEST(ProcedureCallParse, RejectsEmptyNamesAndOpenParentheses) {
  EXPECT_FALSE(ParseProcedureCall("   ").ok());
  EXPECT_FALSE(ParseProcedureCall("p(1, 2").ok());
}

struct QuoteCase {
  const char* table;
  const char* quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.table; }

class TableNameQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(TableNameQuote, QuotesEachPartOnce) {
  auto quoted = QuoteTableName(GetParam().table);
  ASSERT_TRUE(quoted.ok());
  EXPECT_EQ(quoted.value(), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableNameQuote,
                         ::testing::Values(QuoteCase{"items", "\"items\""}, QuoteCase{"s.items", "\"s\".\"items\""},
                                           QuoteCase{"we\"ird", "\"we\"\"ird\""},
                                           QuoteCase{"\"Already\"", "\"Already\""}, QuoteCase{"[dbo].[t]", "[dbo].[t]"}));

TEST(QualifiedNames, SplitSchemaAndKeepQuotedCase) {
  auto q = SplitQualifiedName("Sales.\"Add One\"");
  EXPECT_EQ(q.schema, "Sales");
  EXPECT_EQ(q.name, "Add One");
  EXPECT_TRUE(q.quoted);
  EXPECT_FALSE(SplitQualifiedName("plain").quoted);
}

TEST(Scrub, ReplacesEveryOccurrence) {
  EXPECT_EQ(Scrub("pw pw x", "pw"), "*** *** x");
  EXPECT_EQ(Scrub("abc", ""), "abc");
  EXPECT_EQ(Scrub("aaaa", "aa"), "******");
}

struct TimeCase {
  const char* text;
  bool ok;
  Timestamp expected;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.text; }

class IsoTimestamps : public ::testing::TestWithParam<TimeCase> {};

TEST_P(IsoTimestamps, Parse) {
  auto t = ParseIsoTimestamp(GetParam().text);
  ASSERT_EQ(t.has_value(), GetParam().ok) << GetParam().text;
  if (t) {
    EXPECT_EQ(*t, GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsoTimestamps,
    ::testing::Values(TimeCase{"2024-02-29 13:45:10", true, {2024, 2, 29, 13, 45, 10, 0}},
                      TimeCase{"2024-02-29T13:45:10.25", true, {2024, 2, 29, 13, 45, 10, 250000000}},
                      TimeCase{"2024-02-29 13:45:10.123456+02", true, {2024, 2, 29, 13, 45, 10, 123456000}},
                      TimeCase{"2024-02-29 13:45:10+05:30", true, {2024, 2, 29, 13, 45, 10, 0}},
                      TimeCase{"2024-02-29", true, {2024, 2, 29, 0, 0, 0, 0}},
                      TimeCase{"2024-13-01", false, {}}, TimeCase{"infinity", false, {}},
                      TimeCase{"2024-02-29 13:45:10 junk", false, {}}));

TEST(Guids, TextAndBytesGiveThePlatformForm) {
  EXPECT_EQ(GuidFromText("6f9619ff-8b86-d011-b42d-00c04fc964ff"), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_EQ(GuidFromText("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  EXPECT_FALSE(GuidFromText("6f9619ff-8b86-d011-b42d-00c04fc964fz").has_value());
  const unsigned char raw[16] = {0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0,
                                 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
  EXPECT_EQ(GuidFromBytes(std::as_bytes(std::span(raw))), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
}

}  // namespace
}  // namespace zarvo::ado::engine
