#include "recordset.h"

#include <algorithm>
#include <limits>

#include "automation/enum_variant.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "error_objects.h"
#include "member.h"
#include "text/code_page.h"
#include "values.h"

namespace zarvo::ado {

namespace {

constexpr const char16_t* kRecordsetSource = u"ADODB.Recordset";
constexpr const char16_t* kFieldsSource = u"ADODB.Fields";
constexpr const char16_t* kFieldSource = u"ADODB.Field";

constexpr LONG kFieldIsNullable = 0x20;
constexpr LONG kFieldMayBeNull = 0x40;

bool Missing(const VARIANT& v) { return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND); }

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

[[noreturn]] void FailItemNotFound() {
  Fail(kErrItemNotFound, "Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

}  // namespace

// ---------------------------------------------------------------- RowSource

void RowSource::Start(std::unique_ptr<engine::Cursor> fresh) {
  Close();
  cursor = std::move(fresh);
  if (columns.empty()) {
    columns = cursor->columns();
    names.clear();
    for (const engine::ColumnInfo& c : columns) names.push_back(text::Utf8ToWide(c.name));
  }
  open = true;
  moved = false;
  engine::Result<bool> first = cursor->Next();
  if (!first.ok()) {
    engine::EngineError error = first.error();
    Close();
    FailEngine(error);
  }
  has_row = first.value();
}

void RowSource::Close() noexcept {
  if (cursor) cursor->Close();
  cursor.reset();
  open = false;
  has_row = false;
}

void RowSource::RequireOpen() const {
  if (!open) FailClosed();
}

void RowSource::RequireRow() const {
  RequireOpen();
  if (!has_row) FailNoCurrentRecord();
}

// ---------------------------------------------------------------- Field

HRESULT FieldItem::NotSupported() noexcept { return Member(kFieldSource, IID_Field, [] { FailNotSupported(); }); }

HRESULT FieldItem::InterfaceSupportsErrorInfo(REFIID iid) noexcept { return iid == IID_Field ? S_OK : S_FALSE; }

HRESULT FieldItem::get_Value(VARIANT* value) noexcept {
  return Member(kFieldSource, IID_Field, [&] {
    RequireOut(value);
    VariantInit(value);
    source_->RequireRow();
    ToVariant(source_->cursor->Field(column_), source_->columns[column_].type, value);
  });
}
HRESULT FieldItem::get_OriginalValue(VARIANT* value) noexcept { return get_Value(value); }
HRESULT FieldItem::get_UnderlyingValue(VARIANT* value) noexcept { return get_Value(value); }

HRESULT FieldItem::get_ActualSize(LONG* size) noexcept {
  return Member(kFieldSource, IID_Field, [&] {
    RequireOut(size);
    *size = 0;
    source_->RequireRow();
    *size = ActualSizeOf(source_->cursor->Field(column_), source_->columns[column_].type);
  });
}
HRESULT FieldItem::get_Attributes(LONG* attributes) noexcept {
  return Member(kFieldSource, IID_Field, [&] {
    RequireOut(attributes);
    *attributes = source_->columns[column_].nullable ? kFieldIsNullable | kFieldMayBeNull : 0;
  });
}
HRESULT FieldItem::get_DefinedSize(LONG* size) noexcept {
  return Member(kFieldSource, IID_Field, [&] {
    RequireOut(size);
    *size = static_cast<LONG>(source_->columns[column_].defined_size);
  });
}
HRESULT FieldItem::get_Name(BSTR* name) noexcept {
  return Member(kFieldSource, IID_Field, [&] {
    ClearOut(name);
    *name = WideToBstr(source_->names[column_]);
  });
}
HRESULT FieldItem::get_Type(DataTypeEnum* type) noexcept {
  return Member(kFieldSource, IID_Field, [&] {
    RequireOut(type);
    *type = static_cast<DataTypeEnum>(source_->columns[column_].type);
  });
}
HRESULT FieldItem::get_Precision(unsigned char* precision) noexcept {
  return Member(kFieldSource, IID_Field, [&] {
    RequireOut(precision);
    *precision = 255;  // not reported by the engines
  });
}
HRESULT FieldItem::get_NumericScale(unsigned char* scale) noexcept {
  return Member(kFieldSource, IID_Field, [&] {
    RequireOut(scale);
    *scale = 255;
  });
}
HRESULT FieldItem::get_Status(LONG* status) noexcept {
  return Member(kFieldSource, IID_Field, [&] {
    RequireOut(status);
    *status = 0;  // adFieldOK
  });
}

// ---------------------------------------------------------------- Fields

FieldList::FieldList(std::shared_ptr<RowSource> source) : source_(std::move(source)) {
  for (std::size_t i = 0; i < source_->columns.size(); ++i) items_.push_back(com::Make<FieldItem>(source_, i));
}

HRESULT FieldList::NotSupported() noexcept { return Member(kFieldsSource, IID_Fields, [] { FailNotSupported(); }); }

HRESULT FieldList::InterfaceSupportsErrorInfo(REFIID iid) noexcept { return iid == IID_Fields ? S_OK : S_FALSE; }

HRESULT FieldList::get_Count(LONG* count) noexcept {
  return Member(kFieldsSource, IID_Fields, [&] {
    RequireOut(count);
    *count = static_cast<LONG>(items_.size());
  });
}
HRESULT FieldList::_NewEnum(IUnknown** enumerator) noexcept {
  return Member(kFieldsSource, IID_Fields, [&] {
    ClearOut(enumerator);
    std::vector<automation::Variant> items;
    items.reserve(items_.size());
    for (const com::ComPtr<FieldItem>& field : items_) items.emplace_back(static_cast<IDispatch*>(field.get()));
    *enumerator = automation::MakeVariantEnumerator(std::move(items), Identity()).detach();
  });
}
HRESULT FieldList::Refresh() noexcept { return S_OK; }

HRESULT FieldList::get_Item(VARIANT index, Field** item) noexcept {
  // The common case, an ordinal in range, without the general decoding.
  if (item != nullptr && index.vt == VT_I4 && index.lVal >= 0 && static_cast<std::size_t>(index.lVal) < items_.size()) {
    FieldItem* field = items_[static_cast<std::size_t>(index.lVal)].get();
    field->AddRef();
    *item = field;
    return S_OK;
  }
  return Member(kFieldsSource, IID_Fields, [&] {
    ClearOut(item);
    long position = CollectionIndex(index, static_cast<long>(items_.size()));
    if (position < 0) {
      const VARIANT* v = &index;
      while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
      BSTR name = v->vt == VT_BSTR ? v->bstrVal : *v->pbstrVal;
      std::u16string_view wanted(name == nullptr ? u"" : name, SysStringLen(name));
      for (std::size_t i = 0; i < source_->names.size() && position < 0; ++i) {
        if (SameName(source_->names[i], wanted)) position = static_cast<long>(i);
      }
      if (position < 0) FailItemNotFound();
    }
    *item = com::ComPtr<Field>(items_[static_cast<std::size_t>(position)]).detach();
  });
}

// ---------------------------------------------------------------- Recordset

RecordsetObject::~RecordsetObject() {
  // A released recordset ends its query; fields still held report it closed.
  if (source_) source_->Close();
}

HRESULT RecordsetObject::NotSupported() noexcept {
  return Member(kRecordsetSource, IID__Recordset, [] { FailNotSupported(); });
}

HRESULT RecordsetObject::InterfaceSupportsErrorInfo(REFIID iid) noexcept {
  return iid == IID__Recordset ? S_OK : S_FALSE;
}

RowSource& RecordsetObject::OpenSource() const {
  if (!source_ || !source_->open) FailClosed();
  return *source_;
}

HRESULT RecordsetObject::get_State(LONG* state) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(state);
    *state = source_ && source_->open ? adStateOpen : adStateClosed;
  });
}

HRESULT RecordsetObject::get_BOF(VARIANT_BOOL* value) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(value);
    RowSource& s = OpenSource();
    *value = !s.has_row && !s.moved ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

HRESULT RecordsetObject::get_EOF(VARIANT_BOOL* value) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(value);
    *value = OpenSource().has_row ? VARIANT_FALSE : VARIANT_TRUE;
  });
}

HRESULT RecordsetObject::get_Fields(Fields** fields) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    ClearOut(fields);
    if (!source_) FailClosed();
    if (!fields_) fields_ = com::Make<FieldList>(source_);
    *fields = com::ComPtr<Fields>(fields_).detach();
  });
}

HRESULT RecordsetObject::get_Collect(VARIANT index, VARIANT* value) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(value);
    VariantInit(value);
    if (!source_) FailClosed();
    if (!fields_) fields_ = com::Make<FieldList>(source_);
    com::ComPtr<Field> field;
    com::ThrowIfFailed(fields_->get_Item(index, field.put()));
    com::ThrowIfFailed(field->get_Value(value));
  });
}

HRESULT RecordsetObject::get_RecordCount(LONG* count) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(count);
    std::int64_t n = OpenSource().cursor->RecordCount();
    *count = n < 0 || n > std::numeric_limits<LONG>::max() ? -1 : static_cast<LONG>(n);
  });
}

HRESULT RecordsetObject::MoveNext() noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RowSource& s = OpenSource();
    if (!s.has_row) FailNoCurrentRecord();
    s.moved = true;
    engine::Result<bool> next = s.cursor->Next();
    if (!next.ok()) {
      s.has_row = false;
      FailEngine(next.error());
    }
    s.has_row = next.value();
  });
}

HRESULT RecordsetObject::MoveFirst() noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RowSource& s = OpenSource();
    if (!s.moved) return;  // still on the first row (or the result is empty)
    std::shared_ptr<engine::Session> session = s.session.lock();
    if (!session) FailClosed();
    engine::Execution again = Take(session->Execute(s.command, s.type));
    if (!again.cursor) FailNotSupported();
    s.Start(std::move(again.cursor));
  });
}

HRESULT RecordsetObject::GetRows(LONG rows, VARIANT start, VARIANT fields, VARIANT* result) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(result);
    VariantInit(result);
    RowSource& s = OpenSource();
    if (!Missing(start) || !Missing(fields)) FailNotSupported();
    if (!s.has_row) FailNoCurrentRecord();
    const std::size_t width = s.columns.size();
    std::vector<automation::Variant> cells;
    std::size_t count = 0;
    while (s.has_row && (rows < 0 || count < static_cast<std::size_t>(rows))) {
      for (std::size_t c = 0; c < width; ++c) {
        cells.emplace_back();
        ToVariant(s.cursor->Field(c), s.columns[c].type, cells.back().ptr());
      }
      ++count;
      s.moved = true;
      engine::Result<bool> next = s.cursor->Next();
      if (!next.ok()) {
        s.has_row = false;
        FailEngine(next.error());
      }
      s.has_row = next.value();
    }
    // Fields by rows, the first index the field: element (f, r) at f + r * width.
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(width), 0}, {static_cast<ULONG>(count), 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (array == nullptr) throw std::bad_alloc();
    VARIANT* data = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    for (std::size_t i = 0; i < cells.size(); ++i) data[i] = cells[i].release();
    SafeArrayUnaccessData(array);
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = array;
  });
}

HRESULT RecordsetObject::Close() noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] { OpenSource().Close(); });
}

HRESULT RecordsetObject::get_CursorType(CursorTypeEnum* type) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(type);
    *type = adOpenForwardOnly;
  });
}
HRESULT RecordsetObject::get_LockType(LockTypeEnum* type) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(type);
    *type = adLockReadOnly;
  });
}
HRESULT RecordsetObject::get_CursorLocation(CursorLocationEnum* location) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(location);
    *location = adUseServer;
  });
}
HRESULT RecordsetObject::get_Source(VARIANT* source) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(source);
    VariantInit(source);
    source->bstrVal = Utf8ToBstr(source_ ? source_->command : std::string());
    source->vt = VT_BSTR;
  });
}
HRESULT RecordsetObject::get_ActiveConnection(VARIANT* connection) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(connection);
    VariantInit(connection);  // the component hands out no back reference
  });
}
HRESULT RecordsetObject::Open(VARIANT, VARIANT, CursorTypeEnum, LockTypeEnum, LONG) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    if (source_ && source_->open) FailOpen();
    FailNotSupported();
  });
}
HRESULT RecordsetObject::Cancel() noexcept { return S_OK; }
HRESULT RecordsetObject::Supports(LONG, VARIANT_BOOL* result) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(result);
    *result = VARIANT_FALSE;  // forward-only and read-only: none of the cursor options
  });
}
HRESULT RecordsetObject::get_CacheSize(LONG* size) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(size);
    *size = 1;
  });
}
HRESULT RecordsetObject::get_Status(LONG* status) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(status);
    OpenSource();
    *status = 0;  // adRecOK
  });
}
HRESULT RecordsetObject::get_EditMode(LONG* mode) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(mode);
    OpenSource();
    *mode = 0;  // adEditNone
  });
}
HRESULT RecordsetObject::get_MaxRecords(LONG* count) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(count);
    *count = 0;
  });
}

}  // namespace zarvo::ado
