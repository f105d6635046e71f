#include "error_objects.h"

#include "automation/enum_variant.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "member.h"
#include "text/code_page.h"
#include "values.h"

namespace zarvo::ado {

namespace {

constexpr const char16_t* kErrorSource = u"ADODB.Error";
constexpr const char16_t* kErrorsSource = u"ADODB.Errors";

}  // namespace

ErrorItem::ErrorItem(LONG number, std::u16string source, const engine::EngineError& error)
    : number_(number),
      source_(std::move(source)),
      description_(text::Utf8ToWide(error.message)),
      sqlstate_(text::Utf8ToWide(error.sqlstate)),
      native_(error.native_code) {}

HRESULT ErrorItem::InterfaceSupportsErrorInfo(REFIID iid) noexcept { return iid == IID_Error ? S_OK : S_FALSE; }

HRESULT ErrorItem::get_Number(LONG* value) noexcept {
  return Member(kErrorSource, IID_Error, [&] {
    RequireOut(value);
    *value = number_;
  });
}
HRESULT ErrorItem::get_Source(BSTR* value) noexcept {
  return Member(kErrorSource, IID_Error, [&] {
    ClearOut(value);
    *value = WideToBstr(source_);
  });
}
HRESULT ErrorItem::get_Description(BSTR* value) noexcept {
  return Member(kErrorSource, IID_Error, [&] {
    ClearOut(value);
    *value = WideToBstr(description_);
  });
}
HRESULT ErrorItem::get_HelpFile(BSTR* value) noexcept {
  return Member(kErrorSource, IID_Error, [&] {
    ClearOut(value);
    *value = WideToBstr(u"");
  });
}
HRESULT ErrorItem::get_HelpContext(LONG* value) noexcept {
  return Member(kErrorSource, IID_Error, [&] {
    RequireOut(value);
    *value = 0;
  });
}
HRESULT ErrorItem::get_SQLState(BSTR* value) noexcept {
  return Member(kErrorSource, IID_Error, [&] {
    ClearOut(value);
    *value = WideToBstr(sqlstate_);
  });
}
HRESULT ErrorItem::get_NativeError(LONG* value) noexcept {
  return Member(kErrorSource, IID_Error, [&] {
    RequireOut(value);
    *value = native_;
  });
}

void ErrorList::Set(com::ComPtr<ErrorItem> item) {
  items_.clear();
  items_.push_back(std::move(item));
}
void ErrorList::Add(com::ComPtr<ErrorItem> item) { items_.push_back(std::move(item)); }

HRESULT ErrorList::InterfaceSupportsErrorInfo(REFIID iid) noexcept { return iid == IID_Errors ? S_OK : S_FALSE; }

HRESULT ErrorList::get_Count(LONG* count) noexcept {
  return Member(kErrorsSource, IID_Errors, [&] {
    if (count == nullptr) Fail(E_POINTER, "A result argument is null.");
    *count = static_cast<LONG>(items_.size());
  });
}
HRESULT ErrorList::_NewEnum(IUnknown** enumerator) noexcept {
  return Member(kErrorsSource, IID_Errors, [&] {
    ClearOut(enumerator);
    // A snapshot: the errors of a later failure do not change a loop under way.
    std::vector<automation::Variant> items;
    items.reserve(items_.size());
    for (const com::ComPtr<ErrorItem>& error : items_) items.emplace_back(static_cast<IDispatch*>(error.get()));
    *enumerator = automation::MakeVariantEnumerator(std::move(items), Identity()).detach();
  });
}
HRESULT ErrorList::Refresh() noexcept { return S_OK; }
HRESULT ErrorList::get_Item(VARIANT index, Error** item) noexcept {
  return Member(kErrorsSource, IID_Errors, [&] {
    ClearOut(item);
    long position = CollectionIndex(index, static_cast<long>(items_.size()));
    if (position < 0) Fail(kErrItemNotFound, "Item cannot be found in the collection corresponding to the requested name or ordinal.");
    *item = com::ComPtr<Error>(items_[static_cast<std::size_t>(position)]).detach();
  });
}
HRESULT ErrorList::Clear() noexcept {
  items_.clear();
  return S_OK;
}

long CollectionIndex(const VARIANT& index, long count) {
  const VARIANT* v = &index;
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
  long position = 0;
  switch (v->vt) {
    case VT_I4: position = v->lVal; break;
    case VT_I2: position = v->iVal; break;
    case VT_UI1: position = v->bVal; break;
    case VT_I8: position = static_cast<long>(v->llVal); break;
    case VT_BSTR: return -1;
    case VT_BYREF | VT_BSTR: return -1;
    default: {
      VARIANT converted;
      VariantInit(&converted);
      if (FAILED(VariantChangeType(&converted, v, 0, VT_I4))) {
        Fail(kErrItemNotFound, "Item cannot be found in the collection corresponding to the requested name or ordinal.");
      }
      position = converted.lVal;
    }
  }
  if (position < 0 || position >= count) {
    Fail(kErrItemNotFound, "Item cannot be found in the collection corresponding to the requested name or ordinal.");
  }
  return position;
}

}  // namespace zarvo::ado
