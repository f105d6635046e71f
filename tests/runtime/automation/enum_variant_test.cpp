// The runtime's VARIANT enumerator: Next/Skip/Reset/Clone as For Each and
// the collections' clients rely on them, and the life of what it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/enum_variant.h"
#include "automation/oleauto.h"
#include "value_object.h"

namespace {

using zarvo::automation::MakeVariantEnumerator;
using zarvo::automation::Variant;
using zarvo::com::ComPtr;
using zarvo::com::Make;
using zarvo::testing::ValueObject;

std::vector<Variant> Numbers(LONG count) {
  std::vector<Variant> items;
  for (LONG i = 1; i <= count; ++i) items.emplace_back(i);
  return items;
}

// Fetches `count` items; answers the HRESULT and the fetched values as
// "1,2,3" (clearing what it fetched).
std::string Take(IEnumVARIANT* e, ULONG count, HRESULT* hr) {
  std::vector<VARIANT> out(count + 1);
  for (VARIANT& v : out) {
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = -99;  // the slot past the request must stay untouched
  }
  ULONG fetched = 12345;
  *hr = e->Next(count, out.data(), &fetched);
  std::string text;
  for (ULONG i = 0; i < fetched && i < count; ++i) {
    text += (i ? "," : "") + (out[i].vt == VT_I4 ? std::to_string(out[i].lVal) : "vt" + std::to_string(out[i].vt));
    VariantClear(&out[i]);
  }
  if (fetched > count) text += "|fetched " + std::to_string(fetched);
  if (out[count].vt != VT_I4 || out[count].lVal != -99) text += "|wrote past the request";
  return text;
}

// Steps applied in order to one enumerator over 1..5.
struct Step {
  const char* action;  // "next", "skip", "reset"
  ULONG count;
  HRESULT hr;
  const char* fetched;  // for "next"
};

TEST(VariantEnumerator, NextSkipAndResetFollowThePosition) {
  const Step steps[] = {
      {"next", 2, S_OK, "1,2"},      {"next", 0, S_OK, ""},          {"next", 1, S_OK, "3"},
      {"next", 3, S_FALSE, "4,5"},   {"next", 1, S_FALSE, ""},       {"reset", 0, S_OK, ""},
      {"skip", 2, S_OK, ""},         {"next", 1, S_OK, "3"},         {"skip", 0, S_OK, ""},
      {"skip", 5, S_FALSE, ""},      {"next", 1, S_FALSE, ""},       {"reset", 0, S_OK, ""},
      {"skip", 5, S_OK, ""},         {"next", 2, S_FALSE, ""},       {"reset", 0, S_OK, ""},
      {"next", 5, S_OK, "1,2,3,4,5"},
  };
  ComPtr<IEnumVARIANT> e = MakeVariantEnumerator(Numbers(5));
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(index++) + ": " + step.action + " " + std::to_string(step.count));
    std::string action = step.action;
    if (action == "next") {
      HRESULT hr = E_FAIL;
      EXPECT_EQ(Take(e.get(), step.count, &hr), step.fetched);
      EXPECT_EQ(hr, step.hr);
    } else if (action == "skip") {
      EXPECT_EQ(e->Skip(step.count), step.hr);
    } else {
      EXPECT_EQ(e->Reset(), step.hr);
    }
  }
}

TEST(VariantEnumerator, EmptyCollectionEndsAtOnce) {
  ComPtr<IEnumVARIANT> e = MakeVariantEnumerator({});
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Take(e.get(), 1, &hr), "");
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_EQ(e->Skip(0), S_OK);
}

TEST(VariantEnumerator, BadArgumentsAreRefusedWithoutMoving) {
  ComPtr<IEnumVARIANT> e = MakeVariantEnumerator(Numbers(3));
  VARIANT out[2];
  VariantInit(&out[0]);
  VariantInit(&out[1]);
  ULONG fetched = 7;
  EXPECT_EQ(e->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(fetched, 0u);
  // Without a place for the count only one item may be asked for.
  EXPECT_EQ(e->Next(2, out, nullptr), E_INVALIDARG);
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
  ASSERT_EQ(e->Next(1, out, nullptr), S_OK);
  EXPECT_EQ(out[0].vt, VT_I4);
  EXPECT_EQ(out[0].lVal, 1);
}

TEST(VariantEnumerator, CloneStartsAtTheSamePositionAndMovesOnItsOwn) {
  ComPtr<IEnumVARIANT> e = MakeVariantEnumerator(Numbers(4));
  HRESULT hr = E_FAIL;
  EXPECT_EQ(Take(e.get(), 1, &hr), "1");
  ComPtr<IEnumVARIANT> copy;
  ASSERT_EQ(e->Clone(copy.put()), S_OK);
  EXPECT_EQ(Take(copy.get(), 2, &hr), "2,3");
  EXPECT_EQ(Take(e.get(), 1, &hr), "2");
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(Take(copy.get(), 5, &hr), "4");
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(Take(e.get(), 1, &hr), "1");
  EXPECT_EQ(copy.detach()->Release(), 0u);
  EXPECT_EQ(e.detach()->Release(), 0u);
}

TEST(VariantEnumerator, ItemsAreCopiesAndTheOwnerLivesUntilTheLastClone) {
  auto owner = Make<ValueObject>(Variant(LONG{0}));
  auto item = Make<ValueObject>(Variant(LONG{1}));
  std::vector<Variant> items;
  items.emplace_back(static_cast<IDispatch*>(item.get()));
  items.emplace_back(u"text");
  ComPtr<IEnumVARIANT> e = MakeVariantEnumerator(std::move(items), ComPtr<IUnknown>(owner.get()));
  EXPECT_EQ(owner->ReferenceCount(), 2);
  EXPECT_EQ(item->ReferenceCount(), 2);

  VARIANT out[2];
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(2, out, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  ASSERT_EQ(out[0].vt, VT_DISPATCH);
  EXPECT_EQ(out[0].pdispVal, static_cast<IDispatch*>(item.get()));
  EXPECT_EQ(item->ReferenceCount(), 3);  // the caller's own reference
  ASSERT_EQ(out[1].vt, VT_BSTR);
  EXPECT_EQ(std::u16string(out[1].bstrVal), u"text");
  VariantClear(&out[0]);
  VariantClear(&out[1]);
  EXPECT_EQ(item->ReferenceCount(), 2);

  ComPtr<IEnumVARIANT> copy;
  ASSERT_EQ(e->Clone(copy.put()), S_OK);
  EXPECT_EQ(e.detach()->Release(), 0u);
  EXPECT_EQ(owner->ReferenceCount(), 2);  // the clone still holds it
  ASSERT_EQ(copy->Reset(), S_OK);
  ASSERT_EQ(copy->Next(1, out, nullptr), S_OK);
  VariantClear(&out[0]);
  EXPECT_EQ(copy.detach()->Release(), 0u);
  EXPECT_EQ(owner->ReferenceCount(), 1);
  EXPECT_EQ(item->ReferenceCount(), 1);
  EXPECT_EQ(owner.detach()->Release(), 0u);
  EXPECT_EQ(item.detach()->Release(), 0u);
}

}  // namespace
