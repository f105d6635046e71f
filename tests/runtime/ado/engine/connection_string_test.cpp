#include "ado/engine/connection_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zarvo::ado::engine {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs EntriesOf(const ConnectionString& cs) {
  Pairs out;
  for (const auto& e : cs.entries()) out.emplace_back(e.key, e.value);
  return out;
}

struct ParseCase {
  const char* text;
  Pairs expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class ConnectionStringParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ConnectionStringParse, YieldsTheEntries) {
  auto parsed = ConnectionString::Parse(GetParam().text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(EntriesOf(parsed.value()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionStringParse,
    ::testing::Values(
        ParseCase{"", {}},
        ParseCase{" ; ;; ", {}},
        ParseCase{"Provider=SQLite;Data Source=/tmp/a.db", {{"Provider", "SQLite"}, {"Data Source", "/tmp/a.db"}}},
        ParseCase{"  User ID  =  bob  ;", {{"User ID", "bob"}}},
        ParseCase{"Key=", {{"Key", ""}}},
        ParseCase{"Password=\"a;b\"", {{"Password", "a;b"}}},
        ParseCase{"Password='it''s'", {{"Password", "it's"}}},
        ParseCase{"Password=\"say \"\"hi\"\"\"", {{"Password", "say \"hi\""}}},
        ParseCase{"Password='  padded  ' ; X=1", {{"Password", "  padded  "}, {"X", "1"}}},
        ParseCase{"Driver={PostgreSQL Unicode};Server=h", {{"Driver", "PostgreSQL Unicode"}, {"Server", "h"}}},
        ParseCase{"PWD={a}}b;c}", {{"PWD", "a}b;c"}}},
        ParseCase{"a=1;A=2;b=3", {{"A", "2"}, {"b", "3"}}},
        ParseCase{"Weird==Key=v", {{"Weird=Key", "v"}}},
        ParseCase{"x=a\"b", {{"x", "a\"b"}}},
        ParseCase{"Data Source=C:\\dir\\file.db;Mode=Read", {{"Data Source", "C:\\dir\\file.db"}, {"Mode", "Read"}}}));

struct ErrorCase {
  const char* text;
  const char* fragment;  // expected in the message
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class ConnectionStringErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ConnectionStringErrors, NameTheFaultAndItsPosition) {
  auto parsed = ConnectionString::Parse(GetParam().text);
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().message.find(GetParam().fragment), std::string::npos) << parsed.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionStringErrors,
    ::testing::Values(ErrorCase{"Provider", "position 1: expected '=' after the key 'Provider'"},
                      ErrorCase{"a=1;justakey;b=2", "position 13: expected '='"},
                      ErrorCase{"=value", "position 1: a key is missing"},
                      ErrorCase{"Password=\"secret", "position 10: unterminated quoted value"},
                      ErrorCase{"Driver={x", "position 8: unterminated '{' value"},
                      ErrorCase{"Password='x' trailing", "position 14: expected ';' after the closing quote"}));

TEST(ConnectionStringErrors, NeverRepeatTheUnterminatedValue) {
  auto parsed = ConnectionString::Parse("Password=\"hunter2-secret");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message.find("hunter2"), std::string::npos);
}

TEST(ConnectionString, LooksUpKeysIgnoringCase) {
  auto cs = ConnectionString::Parse("data source=x;PWD=p").value();
  EXPECT_EQ(cs.Get("Data Source"), "x");
  EXPECT_EQ(cs.GetAny({"Password", "pwd"}), "p");
  EXPECT_FALSE(cs.Get("Port").has_value());
}

TEST(ConnectionString, SetReplacesInPlaceAndRemoveDrops) {
  auto cs = ConnectionString::Parse("a=1;b=2;c=3").value();
  cs.Set("B", "two");
  EXPECT_EQ(cs.ToString(), "a=1;B=two;c=3");
  EXPECT_TRUE(cs.Remove("a"));
  EXPECT_FALSE(cs.Remove("a"));
  cs.Set("d", "4");
  EXPECT_EQ(cs.ToString(), "B=two;c=3;d=4");
}

// Values that need quoting survive a round trip through text.
TEST(ConnectionString, SerializesSoThatParsingGivesTheSameEntries) {
  const char* values[] = {"plain", "a;b", " lead", "trail ", "\"quoted\"", "it's", "both \" and '", "{brace}",
                          "x=y", "=starts", "\tx\n", ""};
  ConnectionString cs;
  int n = 0;
  for (const char* v : values) cs.Set("k" + std::to_string(n++), v);
  cs.Set("we=ird", "v");
  auto back = ConnectionString::Parse(cs.ToString());
  ASSERT_TRUE(back.ok()) << back.error().message << " in " << cs.ToString();
  EXPECT_EQ(EntriesOf(back.value()), EntriesOf(cs));
}

TEST(ConnectionString, OdbcFormBracesDriverNamesAndSpecialValues) {
  auto cs = ConnectionString::Parse("Driver={PostgreSQL Unicode};PWD=\"a;b}c\";Server=h").value();
  EXPECT_EQ(cs.ToOdbcString(), "Driver={PostgreSQL Unicode};PWD={a;b}}c};Server=h");
}

struct RedactCase {
  const char* text;
  const char* expected;
};

void PrintTo(const RedactCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class ConnectionStringRedact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(ConnectionStringRedact, HidesEveryPassword) {
  EXPECT_EQ(ConnectionString::Redact(GetParam().text), GetParam().expected);
  auto parsed = ConnectionString::Parse(GetParam().text);
  if (parsed.ok()) {
    EXPECT_EQ(parsed.value().ToRedactedString().find("s3cr"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionStringRedact,
    ::testing::Values(RedactCase{"Host=h;Password=s3cret;Port=1", "Host=h;Password=***;Port=1"},
                      RedactCase{"pwd=s3cret", "pwd=***"},
                      RedactCase{"User ID=u; PWD = \"s3;cr\" ;Port=1", "User ID=u; PWD =***;Port=1"},
                      RedactCase{"Password={s3;cr}}x};A=b", "Password=***;A=b"},
                      RedactCase{"Password=\"s3cr", "Password=***"},
                      RedactCase{"no pairs here", "no pairs here"}));

}  // namespace
}  // namespace zarvo::ado::engine
