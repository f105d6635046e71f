#include <gtest/gtest.h>

#include <set>
#include <string>

#include "com/coapi.h"

namespace {

constexpr GUID kSample = zarvo::com::ParseGuid("{429C2821-BAD4-4C4B-B726-D7492B65579F}");

TEST(GuidText, FormsAreBracedUpperCaseAndThirtyEightCharacters) {
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{429C2821-BAD4-4C4B-B726-D7492B65579F}");
  EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0) << "too small a buffer";
  ASSERT_EQ(StringFromGUID2(GUID_NULL, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{00000000-0000-0000-0000-000000000000}");

  LPOLESTR allocated = nullptr;
  ASSERT_EQ(StringFromCLSID(kSample, &allocated), S_OK);
  EXPECT_EQ(std::u16string(allocated), u"{429C2821-BAD4-4C4B-B726-D7492B65579F}");
  CoTaskMemFree(allocated);
  ASSERT_EQ(StringFromIID(IID_IClassFactory, &allocated), S_OK);
  EXPECT_EQ(std::u16string(allocated), u"{00000001-0000-0000-C000-000000000046}");
  CoTaskMemFree(allocated);
  EXPECT_EQ(StringFromIID(IID_IUnknown, nullptr), E_INVALIDARG);
}

TEST(GuidText, ParsesWhatItFormatsInEitherCase) {
  for (const char16_t* text : {u"{429C2821-BAD4-4C4B-B726-D7492B65579F}", u"{429c2821-bad4-4c4b-b726-d7492b65579f}"}) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromString(text, &clsid), S_OK);
    EXPECT_EQ(clsid, kSample);
    IID iid{};
    EXPECT_EQ(IIDFromString(text, &iid), S_OK);
    EXPECT_EQ(iid, kSample);
  }
  GUID random{};
  ASSERT_EQ(CoCreateGuid(&random), S_OK);
  OLECHAR text[39];
  StringFromGUID2(random, text, 39);
  GUID back{};
  ASSERT_EQ(IIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, random);
}

TEST(GuidText, MalformedTextIsRejected) {
  const char16_t* malformed[] = {
      u"",
      u"{429C2821-BAD4-4C4B-B726-D7492B65579}",    // one digit short
      u"{429C2821-BAD4-4C4B-B726-D7492B65579FA}",  // one digit too many
      u"429C2821-BAD4-4C4B-B726-D7492B65579F",     // no braces
      u"{429C2821-BAD4-4C4B-B726-D7492B65579F",    // no closing brace
      u"{429C2821BAD4-4C4B-B726-D7492B65579F0}",   // dash moved
      u"{429C2821-BAD4-4C4B-B726-D7492B6557GF}",   // not hexadecimal
      u"{429C2821-BAD4-4C4B-B726-D7492B65579F} ",  // trailing blank
      u"{ 429C2821-BAD4-4C4B-B726-D7492B65579}",   // inner blank
      u"{+29C2821-BAD4-4C4B-B726-D7492B65579F}",   // sign
  };
  for (const char16_t* text : malformed) {
    IID iid{};
    EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG) << std::string(text, text + std::char_traits<char16_t>::length(text));
    if (text[0] == u'{') {
      CLSID clsid = kSample;
      EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
      EXPECT_EQ(clsid, CLSID_NULL);
    }
  }
}

TEST(GuidText, NullTextIsTheNullGuid) {
  IID iid = kSample;
  EXPECT_EQ(IIDFromString(nullptr, &iid), S_OK);
  EXPECT_EQ(iid, IID_NULL);
  CLSID clsid = kSample;
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NULL);
  EXPECT_EQ(IIDFromString(u"{429C2821-BAD4-4C4B-B726-D7492B65579F}", nullptr), E_INVALIDARG);
}

TEST(CoCreateGuid, GivesDistinctVersionFourGuids) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 200; ++i) {
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_EQ(g.Data3 >> 12, 4) << "version";
    EXPECT_EQ(g.Data4[0] >> 6, 2) << "variant";
    OLECHAR text[39];
    StringFromGUID2(g, text, 39);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(CoTaskMem, AllocatesReallocatesAndFrees) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(16));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "0123456789abcde", 16);
  block = static_cast<char*>(CoTaskMemRealloc(block, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "0123456789abcde");
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);  // frees
  void* fresh = CoTaskMemRealloc(nullptr, 8);
  ASSERT_NE(fresh, nullptr);
  CoTaskMemFree(fresh);
  CoTaskMemFree(nullptr);
}

}  // namespace
