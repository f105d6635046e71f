#include "data_links.h"

#include <cstring>
#include <optional>
#include <string>

#include "com/coapi.h"
#include "com/com_ptr.h"
#include "data_source.h"
#include "member.h"
#include "property_sheet.h"
#include "text/code_page.h"
#include "ui/modal.h"

namespace zarvo::oledb {

namespace {

using ado::engine::ConnectionString;

std::string Utf8(LPCOLESTR text) {
  if (text == nullptr) return {};
  return text::WideToUtf8(std::u16string_view(text));
}

// A task-memory copy of `text` that the caller frees with CoTaskMemFree.
LPOLESTR TaskMemoryString(const std::string& text) {
  const std::u16string wide = text::Utf8ToWide(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(char16_t);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) Fail(E_OUTOFMEMORY, "Out of memory.");
  std::memcpy(copy, wide.c_str(), bytes);
  return copy;
}

// A new data source for `settings`, asked for `iid`.
void HandOut(ConnectionString settings, REFIID iid, IUnknown** data_source) {
  com::ComPtr<DataSourceObject> created = com::Make<DataSourceObject>(std::move(settings));
  com::ThrowIfFailed(created->QueryInterface(iid, reinterpret_cast<void**>(data_source)),
                     "The data source answers IUnknown only.");
}

constexpr DBPROMPTOPTIONS kAcceptedOptions = DBPROMPTOPTIONS_PROPERTYSHEET | DBPROMPTOPTIONS_DISABLESAVEPASSWORD;

}  // namespace

HRESULT DataLinksObject::GetDataSource(IUnknown* outer, DWORD, LPCOLESTR text, REFIID iid,
                                       IUnknown** data_source) noexcept {
  return Member(IID_IDataInitialize, [&] {
    if (data_source == nullptr) Fail(E_INVALIDARG, "The data source argument is null.");
    *data_source = nullptr;
    if (outer != nullptr) Fail(CLASS_E_NOAGGREGATION, "Data sources cannot be aggregated.");
    HandOut(ParseDataSourceString(Utf8(text)), iid, data_source);
  });
}

HRESULT DataLinksObject::GetInitializationString(IUnknown* data_source, boolean include_password,
                                                 LPOLESTR* text) noexcept {
  return Member(IID_IDataInitialize, [&] {
    if (text == nullptr) Fail(E_INVALIDARG, "The initialization string argument is null.");
    *text = nullptr;
    if (data_source == nullptr) Fail(E_INVALIDARG, "The data source argument is null.");
    const ConnectionString* settings = SettingsOf(data_source);
    if (settings == nullptr) Fail(E_NOINTERFACE, "The object is not a data source made by the data-link service.");
    *text = TaskMemoryString(InitializationString(*settings, include_password != 0));
  });
}

HRESULT DataLinksObject::CreateDBInstance(REFCLSID, IUnknown*, DWORD, LPOLESTR, REFIID,
                                          IUnknown** data_source) noexcept {
  if (data_source != nullptr) *data_source = nullptr;
  return E_NOTIMPL;
}

HRESULT DataLinksObject::CreateDBInstanceEx(REFCLSID, IUnknown*, DWORD, LPOLESTR, COSERVERINFO*, ULONG count,
                                            MULTI_QI* results) noexcept {
  for (ULONG i = 0; results != nullptr && i < count; ++i) {
    results[i].pItf = nullptr;
    results[i].hr = E_NOTIMPL;
  }
  return E_NOTIMPL;
}

HRESULT DataLinksObject::LoadStringFromStorage(LPCOLESTR, LPOLESTR* text) noexcept {
  if (text != nullptr) *text = nullptr;
  return E_NOTIMPL;
}

HRESULT DataLinksObject::WriteStringToStorage(LPCOLESTR, LPCOLESTR, DWORD) noexcept { return E_NOTIMPL; }

HRESULT DataLinksObject::PromptDataSource(IUnknown* outer, HWND owner, DBPROMPTOPTIONS options,
                                          ULONG source_type_count, DBSOURCETYPE* source_types, LPCOLESTR,
                                          REFIID iid, IUnknown** data_source) noexcept {
  return Member(IID_IDBPromptInitialize, [&] {
    if (data_source == nullptr) Fail(E_INVALIDARG, "The data source argument is null.");
    if (outer != nullptr) Fail(CLASS_E_NOAGGREGATION, "Data sources cannot be aggregated.");
    if ((options & DBPROMPTOPTIONS_PROPERTYSHEET) == 0 || (options & ~kAcceptedOptions) != 0) {
      Fail(E_INVALIDARG, "Only the Data Link Properties sheet (DBPROMPTOPTIONS_PROPERTYSHEET) is available.");
    }
    if (source_type_count != 0 && source_types == nullptr) {
      Fail(E_INVALIDARG, "A count of source-type filters was given without the list.");
    }
    ConnectionString initial;
    if (*data_source != nullptr) {
      const ConnectionString* settings = SettingsOf(*data_source);
      if (settings == nullptr) Fail(E_NOINTERFACE, "The object is not a data source made by the data-link service.");
      initial = *settings;
    }
    // Before the sheet shows: a user who fills it in and presses OK must not
    // lose the work to an interface the result could never answer.
    {
      IUnknown* probe = nullptr;
      HandOut(ConnectionString(), iid, &probe);
      probe->Release();
    }
    if (!ui::EnsureApplication()) {
      Fail(E_FAIL, "The Data Link Properties sheet cannot be shown: no display is available to this thread.");
    }
    std::optional<ConnectionString> edited = RunDataLinkSheet(initial, owner);
    if (!edited) Fail(DB_E_CANCELED, "The user cancelled the Data Link Properties sheet.");
    // Made before the caller's reference is let go, so a failure (out of
    // memory) leaves the argument as it was.
    IUnknown* replacement = nullptr;
    HandOut(std::move(*edited), iid, &replacement);
    if (*data_source != nullptr) (*data_source)->Release();
    *data_source = replacement;
  });
}

HRESULT DataLinksObject::PromptFileName(HWND, DBPROMPTOPTIONS, LPCOLESTR, LPCOLESTR,
                                        LPCOLESTR* selected_file) noexcept {
  if (selected_file != nullptr) *selected_file = nullptr;
  return E_NOTIMPL;
}

HRESULT DataLinksObject::InterfaceSupportsErrorInfo(REFIID iid) noexcept {
  return iid == IID_IDataInitialize || iid == IID_IDBPromptInitialize ? S_OK : S_FALSE;
}

}  // namespace zarvo::oledb
