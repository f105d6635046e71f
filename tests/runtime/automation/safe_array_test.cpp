#include <gtest/gtest.h>

#include <string_view>

#include "automation/oleauto.h"
#include "automation/variant.h"
#include "value_object.h"

namespace {

using zarvo::automation::Variant;
using zarvo::com::Make;
using zarvo::testing::ValueObject;

// Owns a SAFEARRAY for the length of a test.
struct ArrayHolder {
  explicit ArrayHolder(SAFEARRAY* a) : array(a) {}
  ~ArrayHolder() { EXPECT_EQ(SafeArrayDestroy(array), S_OK); }
  SAFEARRAY* array;
};

TEST(SafeArray, TwoDimensionsAreColumnMajorWithBoundsStoredRightmostFirst) {
  SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, 10}};  // dimension 1: 1..3, dimension 2: 10..11
  ArrayHolder holder(SafeArrayCreate(VT_I4, 2, bounds));
  SAFEARRAY* a = holder.array;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 2u);
  EXPECT_EQ(SafeArrayGetElemsize(a), 4u);
  EXPECT_EQ(a->rgsabound[0].lLbound, 10);  // the rightmost dimension first
  EXPECT_EQ(a->rgsabound[1].lLbound, 1);
  LONG lower = 0, upper = 0;
  ASSERT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  ASSERT_EQ(SafeArrayGetLBound(a, 2, &lower), S_OK);
  ASSERT_EQ(SafeArrayGetUBound(a, 2, &upper), S_OK);
  EXPECT_EQ(lower, 10);
  EXPECT_EQ(upper, 11);
  EXPECT_EQ(SafeArrayGetLBound(a, 3, &lower), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(a, 0, &upper), DISP_E_BADINDEX);

  for (LONG j = 10; j <= 11; ++j) {
    for (LONG i = 1; i <= 3; ++i) {
      LONG indices[2] = {i, j};
      LONG value = i * 100 + j;
      ASSERT_EQ(SafeArrayPutElement(a, indices, &value), S_OK);
    }
  }
  LONG* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, reinterpret_cast<void**>(&data)), S_OK);
  // The first index varies fastest.
  const LONG expected[] = {110, 210, 310, 111, 211, 311};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(data[k], expected[k]) << k;
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);

  LONG indices[2] = {2, 11};
  LONG value = 0;
  ASSERT_EQ(SafeArrayGetElement(a, indices, &value), S_OK);
  EXPECT_EQ(value, 211);
  void* element = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(a, indices, &element), S_OK);
  EXPECT_EQ(element, &data[4]);
}

TEST(SafeArray, IndicesOutsideTheBoundsAreRejected) {
  ArrayHolder holder(SafeArrayCreateVector(VT_I2, -1, 3));  // -1..1
  SHORT value = 5;
  for (LONG index : {-2L, 2L, 100L}) {
    LONG indices[1] = {index};
    EXPECT_EQ(SafeArrayPutElement(holder.array, indices, &value), DISP_E_BADINDEX) << index;
    EXPECT_EQ(SafeArrayGetElement(holder.array, indices, &value), DISP_E_BADINDEX) << index;
  }
  LONG ok[1] = {-1};
  EXPECT_EQ(SafeArrayPutElement(holder.array, ok, &value), S_OK);
}

TEST(SafeArray, InvalidArgumentsAndUnsupportedTypes) {
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
  SAFEARRAYBOUND bound{1, 0};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  LONG index[1] = {0};
  LONG value = 0;
  EXPECT_EQ(SafeArrayGetElement(nullptr, index, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayPutElement(nullptr, index, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
}

TEST(SafeArray, ALockedArrayCannotBeDestroyed) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 0, 4);
  ASSERT_EQ(SafeArrayLock(a), S_OK);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnlock(a), S_OK);
  EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, StringsAreCopiedInAndOut) {
  ArrayHolder holder(SafeArrayCreateVector(VT_BSTR, 0, 2));
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(holder.array, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  BSTR text = SysAllocString(u"first");
  LONG index[1] = {0};
  ASSERT_EQ(SafeArrayPutElement(holder.array, index, text), S_OK);
  SysFreeString(text);  // the array holds its own copy
  ASSERT_EQ(SafeArrayPutElement(holder.array, index, nullptr), S_OK);  // replaces and frees the copy
  BSTR second = SysAllocString(u"second");
  ASSERT_EQ(SafeArrayPutElement(holder.array, index, second), S_OK);
  SysFreeString(second);
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(holder.array, index, &out), S_OK);
  EXPECT_EQ(std::u16string_view(out), u"second");
  SysFreeString(out);
}

TEST(SafeArray, InterfacesAndVariantsHoldReferencesUntilDestroyed) {
  auto object = Make<ValueObject>(Variant());
  {
    ArrayHolder objects(SafeArrayCreateVector(VT_DISPATCH, 0, 2));
    LONG index[1] = {1};
    ASSERT_EQ(SafeArrayPutElement(objects.array, index, static_cast<IDispatch*>(object.get())), S_OK);
    EXPECT_EQ(object->ReferenceCount(), 2);
    IDispatch* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(objects.array, index, &out), S_OK);
    EXPECT_EQ(object->ReferenceCount(), 3);
    out->Release();

    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    ArrayHolder variants(SafeArrayCreate(VT_VARIANT, 2, bounds));
    Variant holder(static_cast<IDispatch*>(object.get()));
    LONG at[2] = {1, 1};
    ASSERT_EQ(SafeArrayPutElement(variants.array, at, holder.ptr()), S_OK);
    Variant text(std::u16string_view(u"v"));
    LONG other[2] = {0, 1};
    ASSERT_EQ(SafeArrayPutElement(variants.array, other, text.ptr()), S_OK);
    EXPECT_EQ(object->ReferenceCount(), 4);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(variants.array, &copy), S_OK);
    ArrayHolder copy_holder(copy);
    EXPECT_EQ(object->ReferenceCount(), 5);
    Variant read;
    ASSERT_EQ(SafeArrayGetElement(copy, other, read.ptr()), S_OK);
    EXPECT_EQ(std::u16string_view(read.get().bstrVal), u"v");
    VARTYPE vt = 0;
    ASSERT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
    EXPECT_EQ(vt, VT_VARIANT);
    EXPECT_EQ(SafeArrayGetDim(copy), 2u);
  }
  EXPECT_EQ(object.detach()->Release(), 0u);
}

TEST(SafeArray, VariantClearDestroysAnArrayItHolds) {
  auto object = Make<ValueObject>(Variant());
  Variant v;
  v.put()->vt = VT_ARRAY | VT_UNKNOWN;
  v.ptr()->parray = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  LONG index[1] = {0};
  ASSERT_EQ(SafeArrayPutElement(v.ptr()->parray, index, static_cast<IUnknown*>(object.get())), S_OK);
  Variant copy(v.get());
  EXPECT_EQ(object->ReferenceCount(), 3);
  v.clear();
  copy.clear();
  EXPECT_EQ(object.detach()->Release(), 0u);
}

TEST(SafeArray, ACallersOwnDescriptorIsClearedAndCopiedButNeverFreed) {
  BSTR items[2] = {SysAllocString(u"a"), SysAllocString(u"b")};
  SAFEARRAY own{};
  own.cDims = 1;
  own.fFeatures = FADF_AUTO | FADF_BSTR;
  own.cbElements = sizeof(BSTR);
  own.pvData = items;
  own.rgsabound[0] = {2, 0};
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(&own, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(&own, &copy), S_OK);
  ArrayHolder holder(copy);
  LONG index[1] = {1};
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, index, &out), S_OK);
  EXPECT_EQ(std::u16string_view(out), u"b");
  SysFreeString(out);
  EXPECT_EQ(SafeArrayDestroy(&own), S_OK);  // frees the strings, not the stack memory
  EXPECT_EQ(items[0], nullptr);

  LONG numbers[3] = {1, 2, 3};
  SAFEARRAY plain{};
  plain.cDims = 1;
  plain.fFeatures = FADF_STATIC;
  plain.cbElements = sizeof(LONG);
  plain.pvData = numbers;
  plain.rgsabound[0] = {3, 0};
  EXPECT_EQ(SafeArrayGetVartype(&plain, &vt), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(&plain), S_OK);
  EXPECT_EQ(numbers[2], 3);
}

TEST(SafeArray, CopyOfNullIsNull) {
  SAFEARRAY* copy = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);
}

}  // namespace
