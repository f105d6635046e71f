#include "reg_format.h"

#include <gtest/gtest.h>

namespace {

using zarvo::reg::FormatData;
using zarvo::reg::ParseData;
using zarvo::reg::ParseRegFile;
using zarvo::reg::ToolError;
using zarvo::reg::WideBytes;
using zarvo::reg::WriteRegFile;

using Bytes = std::vector<std::uint8_t>;

struct DataCase {
  DWORD type;
  std::string text;
  std::string separator;
  Bytes stored;
  std::string shown;
};

TEST(RegFormat, AddDataAndQueryColumn) {
  const std::vector<DataCase> cases = {
      {REG_SZ, "hi", "", {'h', 0, 'i', 0, 0, 0}, "hi"},
      {REG_SZ, "", "", {0, 0}, ""},
      {REG_SZ, "\xC3\xB3", "", {0xF3, 0, 0, 0}, "\xC3\xB3"},
      {REG_EXPAND_SZ, "%A%", "", {'%', 0, 'A', 0, '%', 0, 0, 0}, "%A%"},
      {REG_DWORD, "3", "", {3, 0, 0, 0}, "0x3"},
      {REG_DWORD, "0xDEADbeef", "", {0xEF, 0xBE, 0xAD, 0xDE}, "0xdeadbeef"},
      {REG_DWORD, "4294967295", "", {0xFF, 0xFF, 0xFF, 0xFF}, "0xffffffff"},
      {REG_DWORD, "", "", {0, 0, 0, 0}, "0x0"},
      {REG_QWORD, "0x0102030405060708", "", {8, 7, 6, 5, 4, 3, 2, 1}, "0x102030405060708"},
      {REG_QWORD, "18446744073709551615", "", Bytes(8, 0xFF), "0xffffffffffffffff"},
      {REG_BINARY, "00ff10", "", {0, 0xFF, 0x10}, "00FF10"},
      {REG_BINARY, "", "", {}, ""},
      {REG_NONE, "AB", "", {0xAB}, "AB"},
      {REG_MULTI_SZ, "a\\0b", "", {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}, "a\\0b"},
      {REG_MULTI_SZ, "a,b", ",", {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}, "a\\0b"},
      {REG_MULTI_SZ, "", "", {0, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseData(c.type, c.text, c.separator), c.stored);
    EXPECT_EQ(FormatData(c.type, c.stored), c.shown);
  }
}

TEST(RegFormat, DataThatDoesNotFitItsTypeIsRefused) {
  const std::vector<std::pair<DWORD, std::string>> bad = {
      {REG_DWORD, "12x"},      {REG_DWORD, "4294967296"}, {REG_DWORD, "-1"},  {REG_DWORD, "0x"},
      {REG_QWORD, "18446744073709551616"}, {REG_BINARY, "abc"}, {REG_BINARY, "zz"}, {REG_MULTI_SZ, "a\\0\\0b"},
  };
  for (const auto& [type, text] : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseData(type, text, ""), ToolError);
  }
}

TEST(RegFormat, FilesRoundTripEveryType) {
  std::vector<zarvo::reg::RegSection> sections(2);
  sections[0].key = "HKEY_CURRENT_USER\\Software\\Conexi\xC3\xB3n";
  sections[0].values = {
      {u"", REG_SZ, WideBytes(u"default", true)},
      {u"Descripci\u00F3n", REG_SZ, WideBytes(u"Conexi\u00F3n \"quoted\" C:\\dir\\", true)},
      {u"lines", REG_SZ, WideBytes(u"one\r\ntwo", true)},
      {u"bare", REG_SZ, WideBytes(u"no terminator", false)},
      {u"exp", REG_EXPAND_SZ, WideBytes(u"%HOME%", true)},
      {u"dw", REG_DWORD, {1, 2, 3, 4}},
      {u"odd dword", REG_DWORD, {1, 2}},
      {u"qw", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"bin", REG_BINARY, Bytes(100, 0xAB)},
      {u"multi", REG_MULTI_SZ, WideBytes(std::u16string(u"a\0b\0\0", 5), false)},
      {u"none", REG_NONE, {}},
      {u"custom", 0x1234, {9}},
  };
  sections[1].key = "HKEY_CURRENT_USER\\Software\\Old";
  sections[1].delete_key = true;
  std::string text = WriteRegFile(sections);
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Conexi\xC3\xB3n]\n", 0),
            0u);
  EXPECT_NE(text.find("\"Descripci\xC3\xB3n\"=\"Conexi\xC3\xB3n \\\"quoted\\\" C:\\\\dir\\\\\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"dw\"=dword:04030201\n"), std::string::npos);
  EXPECT_NE(text.find("\"qw\"=hex(b):01,02,03,04,05,06,07,08\n"), std::string::npos);
  EXPECT_NE(text.find("\"bin\"=hex:ab,ab,"), std::string::npos);
  EXPECT_NE(text.find(",\\\n  ab,"), std::string::npos);
  EXPECT_NE(text.find("[-HKEY_CURRENT_USER\\Software\\Old]"), std::string::npos);

  auto back = ParseRegFile(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].key, sections[0].key);
  ASSERT_EQ(back[0].values.size(), sections[0].values.size());
  for (std::size_t i = 0; i < back[0].values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[0].values[i].name, sections[0].values[i].name);
    EXPECT_EQ(back[0].values[i].type, sections[0].values[i].type);
    EXPECT_EQ(back[0].values[i].data, sections[0].values[i].data);
  }
  EXPECT_TRUE(back[1].delete_key);
}

TEST(RegFormat, ReadsWhatOtherToolsWrite) {
  // BOM, CRLF, comments, continuation lines, upper-case hex, value deletion.
  std::string text =
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n"
      "\"A\"=hex(7):61,00,00,\\\r\n"
      "  00,00,00\r\n"
      "\"B\"=DWORD:0000000A\r\n"
      "\"Gone\"=-\r\n"
      "@=\"d\"\r\n";
  auto sections = ParseRegFile(text);
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].values.size(), 3u);
  EXPECT_EQ(sections[0].values[0].type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(sections[0].values[0].data, (Bytes{0x61, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sections[0].values[1].data, (Bytes{10, 0, 0, 0}));
  EXPECT_EQ(sections[0].values[2].name, u"");
  EXPECT_EQ(sections[0].deleted_values, std::vector<std::u16string>{u"Gone"});

  // UTF-16LE with BOM, as the platform's own editor writes.
  std::u16string wide = u"\uFEFFWindows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\\u00D1]\r\n\"v\"=\"\u00F3\"\r\n";
  std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  auto from_utf16 = ParseRegFile(utf16);
  ASSERT_EQ(from_utf16.size(), 1u);
  EXPECT_EQ(from_utf16[0].key, "HKEY_CURRENT_USER\\\xC3\x91");
  EXPECT_EQ(from_utf16[0].values[0].data, WideBytes(u"\u00F3", true));
}

TEST(RegFormat, BadFilesNameTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a registry file"},
      {"REGEDIT5\n[HKEY_CURRENT_USER\\a]\n", "not a registry file"},
      {"Windows Registry Editor Version 5.00\n\"v\"=\"x\"\n", "line 2"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a\n", "line 2"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a]\n\"v\"=\"open\n", "line 3"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a]\n\"v\"=dword:123456789\n", "line 3"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a]\n\n\"v\"=hex:1,2\n", "line 4"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a]\nv=1\n", "line 3"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a]\n\"v\"=qword:1\n", "line 3"},
  };
  for (const auto& [text, where] : cases) {
    SCOPED_TRACE(text);
    try {
      ParseRegFile(text);
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
    }
  }
}

}  // namespace
