#include <gtest/gtest.h>

#include "automation/bstr.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "value_object.h"

namespace {

using zarvo::automation::Variant;
using zarvo::com::Make;
using zarvo::testing::ValueObject;

TEST(VariantInit, MakesEmpty) {
  VARIANT v;
  v.vt = VT_I4;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(VariantClear, FreesStringsAndReleasesObjects) {
  auto object = Make<ValueObject>(Variant(LONG{1}));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object.get();
  object->AddRef();
  EXPECT_EQ(object->ReferenceCount(), 2);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(object->ReferenceCount(), 1);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"freed by the clear; LeakSanitizer checks");
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(object.detach()->Release(), 0u);
}

TEST(VariantClear, LeavesWhatAReferencePointsAt) {
  BSTR text = SysAllocString(u"kept");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR | VT_BYREF;
  v.pbstrVal = &text;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(std::u16string_view(text), u"kept");
  SysFreeString(text);
}

TEST(VariantClear, RejectsTypesAVariantCannotHold) {
  for (VARTYPE vt : {VARTYPE{VT_VARIANT}, VARTYPE{15}, VARTYPE{VT_VOID}, VARTYPE{VT_EMPTY | VT_BYREF}, VARTYPE{0x7FFF}}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << "vt " << vt;
  }
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantCopy, CopiesStringsDeeplyAndAddsReferences) {
  Variant text(std::u16string_view(u"a\0b", 3));
  Variant copy;
  ASSERT_EQ(VariantCopy(copy.ptr(), text.ptr()), S_OK);
  EXPECT_NE(copy.get().bstrVal, text.get().bstrVal);
  EXPECT_EQ(SysStringLen(copy.get().bstrVal), 3u);

  auto object = Make<ValueObject>(Variant());
  {
    Variant holder(static_cast<IDispatch*>(object.get()));
    Variant second;
    ASSERT_EQ(VariantCopy(second.ptr(), holder.ptr()), S_OK);
    EXPECT_EQ(object->ReferenceCount(), 3);
  }
  EXPECT_EQ(object.detach()->Release(), 0u);
}

TEST(VariantCopy, ClearsTheTargetFirstAndCopyingToItselfChangesNothing) {
  Variant target(std::u16string_view(u"old"));
  Variant source(LONG{5});
  ASSERT_EQ(VariantCopy(target.ptr(), source.ptr()), S_OK);
  EXPECT_EQ(target.vt(), VT_I4);
  EXPECT_EQ(target.get().lVal, 5);
  ASSERT_EQ(VariantCopy(target.ptr(), target.ptr()), S_OK);
  EXPECT_EQ(target.get().lVal, 5);
}

TEST(VariantCopy, BadSourceTypeLeavesTheTargetAlone) {
  Variant target(LONG{9});
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 15;
  EXPECT_EQ(VariantCopy(target.ptr(), &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(target.vt(), VT_I4);
}

TEST(VariantCopyInd, FollowsReferencesToValuesAndToVariants) {
  LONG number = 42;
  VARIANT by_ref;
  VariantInit(&by_ref);
  by_ref.vt = VT_I4 | VT_BYREF;
  by_ref.plVal = &number;
  Variant out;
  ASSERT_EQ(VariantCopyInd(out.ptr(), &by_ref), S_OK);
  EXPECT_EQ(out.vt(), VT_I4);
  EXPECT_EQ(out.get().lVal, 42);

  Variant inner(std::u16string_view(u"inside"));
  VARIANT to_variant;
  VariantInit(&to_variant);
  to_variant.vt = VT_VARIANT | VT_BYREF;
  to_variant.pvarVal = inner.ptr();
  Variant copied;
  ASSERT_EQ(VariantCopyInd(copied.ptr(), &to_variant), S_OK);
  EXPECT_EQ(copied.vt(), VT_BSTR);
  EXPECT_NE(copied.get().bstrVal, inner.get().bstrVal);

  VARIANT nested;
  VariantInit(&nested);
  nested.vt = VT_VARIANT | VT_BYREF;
  nested.pvarVal = &to_variant;
  Variant refused;
  EXPECT_EQ(VariantCopyInd(refused.ptr(), &nested), E_INVALIDARG);
}

TEST(VariantCopyInd, InPlaceReplacesTheReferenceByItsValue) {
  BSTR text = SysAllocString(u"referenced");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR | VT_BYREF;
  v.pbstrVal = &text;
  ASSERT_EQ(VariantCopyInd(&v, &v), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_NE(v.bstrVal, text);
  EXPECT_EQ(std::u16string_view(v.bstrVal), u"referenced");
  VariantClear(&v);
  SysFreeString(text);
}

TEST(VariantWrapper, ConstructorsSetTheExpectedTypes) {
  EXPECT_EQ(Variant().vt(), VT_EMPTY);
  EXPECT_EQ(Variant(LONG{3}).get().lVal, 3);
  EXPECT_EQ(Variant(true).get().boolVal, VARIANT_TRUE);
  EXPECT_EQ(Variant(false).get().boolVal, VARIANT_FALSE);
  EXPECT_EQ(Variant(std::u16string_view(u"x")).vt(), VT_BSTR);
  EXPECT_EQ(Variant(u"literal").vt(), VT_BSTR) << "a literal must not become a boolean";
  EXPECT_EQ(SysStringLen(Variant(static_cast<const char16_t*>(nullptr)).get().bstrVal), 0u);
  EXPECT_EQ(Variant(2.5).get().dblVal, 2.5);
  EXPECT_EQ(Variant(static_cast<IUnknown*>(nullptr)).vt(), VT_UNKNOWN);
  EXPECT_EQ(Variant(static_cast<IDispatch*>(nullptr)).vt(), VT_DISPATCH);
}

TEST(VariantWrapper, ReleaseHandsOverAndAttachAdopts) {
  Variant v(std::u16string_view(u"owned"));
  VARIANT raw = v.release();
  EXPECT_EQ(v.vt(), VT_EMPTY);
  Variant adopted;
  adopted.attach(raw);
  EXPECT_EQ(std::u16string_view(adopted.get().bstrVal), u"owned");
  EXPECT_EQ(adopted.ChangeType(VT_BSTR).vt(), VT_BSTR);
  EXPECT_THROW(adopted.ChangeType(VT_I4), zarvo::com::HResultError);
}

}  // namespace
