// The generated declarations agree with the type library they come from:
// function-table slots, DISPIDs, identifiers and enumeration values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "dispatch_fixture.h"

namespace zarvo::testing {
namespace {

// The byte offset of a virtual member's slot, read from its member pointer
// (Itanium C++ ABI: x86-64 stores 1 + offset; AArch64 stores the offset and
// marks virtual calls in the adjustment).
template <typename F>
std::ptrdiff_t SlotOffset(F member) {
  struct {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } raw;
  static_assert(sizeof(member) == sizeof(raw));
  std::memcpy(&raw, &member, sizeof raw);
#if defined(__aarch64__)
  return static_cast<std::ptrdiff_t>(raw.ptr);
#else
  return static_cast<std::ptrdiff_t>(raw.ptr - 1);
#endif
}

struct Member {
  std::ptrdiff_t slot_offset;
  DISPID dispid;  // the generated constant
  INVOKEKIND kind;
};

TEST(GeneratedHeaderTest, SlotsAndDispidsMatchTheTypeLibrary) {
  const Member members[] = {
      {SlotOffset(&IWidget::get_Name), DISPID_IWidget_Name, INVOKE_PROPERTYGET},
      {SlotOffset(&IWidget::put_Name), DISPID_IWidget_Name, INVOKE_PROPERTYPUT},
      {SlotOffset(&IWidget::get_Count), DISPID_IWidget_Count, INVOKE_PROPERTYGET},
      {SlotOffset(&IWidget::put_Count), DISPID_IWidget_Count, INVOKE_PROPERTYPUT},
      {SlotOffset(&IWidget::Add), DISPID_IWidget_Add, INVOKE_FUNC},
      {SlotOffset(&IWidget::Split), DISPID_IWidget_Split, INVOKE_FUNC},
      {SlotOffset(&IWidget::Fail), DISPID_IWidget_Fail, INVOKE_FUNC},
      {SlotOffset(&IWidget::get_Child), DISPID_IWidget_Child, INVOKE_PROPERTYGET},
      {SlotOffset(&IWidget::Echo), DISPID_IWidget_Echo, INVOKE_FUNC},
      {SlotOffset(&IWidget::Paint), DISPID_IWidget_Paint, INVOKE_FUNC},
      {SlotOffset(&IWidget::Scale), DISPID_IWidget_Scale, INVOKE_FUNC},
      {SlotOffset(&IWidget::Greet), DISPID_IWidget_Greet, INVOKE_FUNC},
      {SlotOffset(&IWidget::Adopt), DISPID_IWidget_Adopt, INVOKE_FUNC},
      {SlotOffset(&IWidget::Identity), DISPID_IWidget_Identity, INVOKE_FUNC},
      {SlotOffset(&IWidget::Flag), DISPID_IWidget_Flag, INVOKE_FUNC},
  };
  // IUnknown and IDispatch come first.
  EXPECT_EQ(SlotOffset(&IWidget::QueryInterface), 0);
  EXPECT_EQ(SlotOffset(&IWidget::Invoke), 6 * static_cast<std::ptrdiff_t>(sizeof(void*)));

  ComPtr<ITypeLib> lib;
  std::string path = WidgetServerPath();
  ASSERT_EQ(LoadTypeLib(std::u16string(path.begin(), path.end()).c_str(), lib.put()), S_OK);
  ComPtr<ITypeInfo> dispatch_view, table_view;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IWidget, dispatch_view.put()), S_OK);
  HREFTYPE ref;
  ASSERT_EQ(dispatch_view->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  ASSERT_EQ(dispatch_view->GetRefTypeInfo(ref, table_view.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(table_view->GetTypeAttr(&attr), S_OK);
  // Every member is in the table above, in function-table order.
  ASSERT_EQ(attr->cFuncs, std::size(members));
  EXPECT_EQ(attr->cbSizeVft, (7 + std::size(members)) * sizeof(void*));
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(table_view->GetFuncDesc(i, &desc), S_OK);
    EXPECT_EQ(desc->oVft, members[i].slot_offset) << "member " << i;
    EXPECT_EQ(desc->memid, members[i].dispid) << "member " << i;
    EXPECT_EQ(desc->invkind, members[i].kind) << "member " << i;
  }
}

TEST(GeneratedHeaderTest, IdentifiersAndEnumerationMatchTheTypeLibrary) {
  ComPtr<ITypeLib> lib;
  std::string path = WidgetServerPath();
  ASSERT_EQ(LoadTypeLib(std::u16string(path.begin(), path.end()).c_str(), lib.put()), S_OK);
  TLIBATTR* lib_attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&lib_attr), S_OK);
  EXPECT_EQ(lib_attr->guid, LIBID_DispatchTest);
  for (const GUID& guid : {IID_IWidget, DIID_IWidgetEvents, CLSID_Widget}) {
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(guid, info.put()), S_OK);
  }
  EXPECT_EQ(zarvo::com::IidOf<IWidget>(), IID_IWidget);
  EXPECT_EQ(zarvo::com::IidOf<IWidgetEvents>(), DIID_IWidgetEvents);
  EXPECT_EQ(DISPID_IWidgetEvents_Changed, 201);
  EXPECT_EQ(DISPID_IWidgetEvents_Closed, 202);

  ComPtr<ITypeInfo> color;
  ASSERT_EQ(lib->GetTypeInfo(0, color.put()), S_OK);
  const LONG values[] = {wcRed, wcGreen, wcBlue};
  static_assert(sizeof(WidgetColor) == 4);
  for (UINT i = 0; i < 3; ++i) {
    VARDESC* var = nullptr;
    ASSERT_EQ(color->GetVarDesc(i, &var), S_OK);
    EXPECT_EQ(var->lpvarValue->lVal, values[i]);
  }
}

}  // namespace
}  // namespace zarvo::testing
