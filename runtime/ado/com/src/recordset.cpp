#include "recordset.h"

#include <algorithm>
#include <limits>

#include "automation/bstr.h"
#include "automation/enum_variant.h"
#include "automation/oleauto.h"
#include "automation/variant.h"
#include "connection.h"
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

// A client's argument, with any VT_BYREF|VT_VARIANT wrapping taken off.
const VARIANT& Unwrapped(const VARIANT& v) {
  const VARIANT* p = &v;
  while (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal != nullptr) p = p->pvarVal;
  return *p;
}

// The text of a string argument; null when `v` is no string.
const BSTR* TextOf(const VARIANT& v) {
  if (v.vt == VT_BSTR) return &v.bstrVal;
  if (v.vt == (VT_BYREF | VT_BSTR) && v.pbstrVal != nullptr) return v.pbstrVal;
  return nullptr;
}

std::u16string View(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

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

RecordsetObject::RecordsetObject() = default;

RecordsetObject::RecordsetObject(std::shared_ptr<RowSource> source, std::weak_ptr<ConnectionObject*> origin)
    : source_(std::move(source)), origin_(std::move(origin)) {}

RecordsetObject::~RecordsetObject() {
  // A released recordset ends its query; fields still held report it closed.
  // A connection of its own closes as the last reference goes.
  if (source_) source_->Close();
}

void RecordsetObject::Attach(std::shared_ptr<RowSource> source) noexcept {
  // A sink that opened this recordset from inside the events of its own
  // Open leaves a result behind: it ends here rather than running on unseen.
  if (source_) source_->Close();
  source_ = std::move(source);
  fields_.reset();  // the Fields of an earlier opening stay with that result
}

void RecordsetObject::RequireClosed() const {
  if (source_ && source_->open) FailOpen();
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
  return Member(kRecordsetSource, IID__Recordset, [&] {
    OpenSource().Close();
    if (owns_connection_) {
      // The connection Open made from a string ends with the recordset.
      com::ComPtr<ConnectionObject> own = std::move(connection_);
      owns_connection_ = false;
      own->Close();
    }
  });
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
    // Open, the command that ran (a sink may have rewritten it); closed, the
    // property as last set.
    bool ran = source_ && (source_->open || source_text_.empty());
    source->bstrVal = ran ? Utf8ToBstr(source_->command) : WideToBstr(source_text_);
    source->vt = VT_BSTR;
  });
}
HRESULT RecordsetObject::put_Source(BSTR source) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireClosed();
    source_text_ = View(source);
  });
}

HRESULT RecordsetObject::get_ActiveConnection(VARIANT* connection) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireOut(connection);
    VariantInit(connection);
    ConnectionObject* named = connection_.get();
    std::shared_ptr<ConnectionObject*> origin = origin_.lock();
    if (named == nullptr && origin) named = *origin;
    if (named != nullptr) {
      named->AddRef();
      connection->vt = VT_DISPATCH;
      connection->pdispVal = static_cast<_Connection*>(named);
    } else if (!connection_text_.empty()) {
      connection->bstrVal = WideToBstr(connection_text_);
      connection->vt = VT_BSTR;
    }
  });
}

RecordsetObject::ConnectionChoice RecordsetObject::ChooseConnection(const VARIANT& value) {
  const VARIANT& v = Unwrapped(value);
  ConnectionChoice choice;
  if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
    IUnknown* given = v.vt == VT_DISPATCH ? static_cast<IUnknown*>(v.pdispVal) : v.punkVal;
    if (given != nullptr) {
      choice.object = ConnectionObject::FromInterface(given);
      if (!choice.object) FailInvalidConnection();  // not one of this component's connections
    }
  } else if (const BSTR* given = TextOf(v)) {
    choice.text = View(*given);
  } else if (v.vt != VT_EMPTY && v.vt != VT_NULL) {
    FailInvalidConnection();
  }
  return choice;
}

void RecordsetObject::SetConnection(const VARIANT& value) {
  RequireClosed();
  ConnectionChoice choice = ChooseConnection(value);
  connection_ = std::move(choice.object);
  connection_text_ = std::move(choice.text);
  owns_connection_ = false;
  origin_.reset();  // the value set replaces the connection Execute named
}

HRESULT RecordsetObject::put_ActiveConnection(VARIANT connection) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] { SetConnection(connection); });
}
HRESULT RecordsetObject::putref_ActiveConnection(IDispatch* connection) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = connection;  // borrowed for the call
    SetConnection(v);
  });
}

HRESULT RecordsetObject::Open(VARIANT source, VARIANT active_connection, CursorTypeEnum cursor, LockTypeEnum lock,
                              LONG options) noexcept {
  return Member(kRecordsetSource, IID__Recordset, [&] {
    RequireClosed();
    if (cursor < adOpenUnspecified || cursor > adOpenStatic) FailInvalidArgument();
    if (lock != adLockUnspecified && (lock < adLockReadOnly || lock > adLockBatchOptimistic)) FailInvalidArgument();

    // The command: the argument, else the Source property.
    const VARIANT& s = Unwrapped(source);
    // A result of Connection.Execute has no Source set; it reads (and so
    // reopens with) the command that made it.
    std::u16string command = source_text_;
    if (command.empty() && source_) command = text::Utf8ToWide(source_->command);
    if (const BSTR* text = TextOf(s)) {
      command = View(*text);
    } else if (s.vt == VT_DISPATCH || s.vt == VT_UNKNOWN) {
      FailNotSupported();  // a Command object: the component has none
    } else if (!Missing(s)) {
      FailInvalidArgument();
    }
    if (command.empty()) FailInvalidArgument();

    // The connection: the argument, else the ActiveConnection property (a
    // connection it opened itself earlier is opened afresh). The properties
    // change only once the recordset is open.
    ConnectionChoice choice;
    if (!Missing(Unwrapped(active_connection))) {
      choice = ChooseConnection(active_connection);
    } else {
      if (!owns_connection_) choice.object = connection_;
      // Or the connection whose Execute made it, which ActiveConnection reads.
      std::shared_ptr<ConnectionObject*> origin = origin_.lock();
      if (!choice.object && !owns_connection_ && origin) choice.object = *origin;
      choice.text = connection_text_;
    }
    com::ComPtr<ConnectionObject> use = std::move(choice.object);
    const bool own = !use;
    if (own) {
      if (choice.text.empty()) FailInvalidConnection();
      use = com::Make<ConnectionObject>();
      automation::Bstr text(choice.text);
      use->Connect(text.get(), nullptr, nullptr, adConnectUnspecified);
    }
    if (!use->is_open()) FailInvalidConnection();
    automation::Bstr text(command);
    use->OpenRecordset(text.get(), options, cursor, lock, this);
    connection_ = std::move(use);
    connection_text_ = own ? std::move(choice.text) : std::u16string();
    owns_connection_ = own;
    source_text_ = std::move(command);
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
