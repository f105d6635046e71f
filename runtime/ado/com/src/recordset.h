// Recordset, Fields and Field: a read-only, forward-reading view of one
// engine cursor. Rows stream from the engine; only the current row is held
// (by the engine's cursor), so a result of any size is never in memory twice.
//
// MoveFirst after rows were consumed runs the command again on the
// connection's session (a new cursor), as a forward-only cursor on the
// platform does; it fails when the connection is closed by then.
// A Recordset made on its own (CoCreateInstance of ADODB.Recordset) opens
// with Open(Source, ActiveConnection, CursorType, LockType, Options): Source
// a command text (a table name with adCmdTable), or the Source property;
// ActiveConnection one of this component's open Connection objects, or a
// connection string (the recordset then opens a connection of its own and
// closes it with itself), or the ActiveConnection property. Every cursor and
// lock type is accepted and served forward-only and read-only, as the
// platform serves what a provider cannot give; CursorType and LockType then
// read what was served. The command goes through the connection's Execute
// path, so its WillExecute and ExecuteComplete events name the recordset.
//
// ActiveConnection reads the connection the recordset was opened on: held
// by a recordset that Open opened, only named (while it exists) by one that
// Connection.Execute made, so releasing a connection still closes its
// results as before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ado/engine/session.h"
#include "ado/msado15.h"
#include "automation/error_info.h"
#include "com/implements.h"
#include "com/module.h"
#include "dispatch.h"

namespace zarvo::ado {

class ConnectionObject;

// What a recordset and its fields share: the cursor, its columns and the
// position. Closing it (Recordset::Close, or the connection closing) ends the
// engine's query; fields then report that the object is closed.
struct RowSource {
  std::unique_ptr<engine::Cursor> cursor;
  std::vector<engine::ColumnInfo> columns;
  std::vector<std::u16string> names;  // column names as clients compare them
  bool open = false;
  bool has_row = false;  // a current row exists (neither BOF nor EOF)
  bool moved = false;    // rows were consumed since the command ran
  // What MoveFirst needs to run the command again.
  std::weak_ptr<engine::Session> session;
  std::string command;
  engine::CommandType type = engine::CommandType::Text;

  // Takes the cursor of a fresh execution and moves to its first row.
  void Start(std::unique_ptr<engine::Cursor> fresh);
  void Close() noexcept;
  // REQUIRES: open. Throws adErrObjectClosed otherwise.
  void RequireOpen() const;
  // REQUIRES: a current row. Throws adErrNoCurrentRecord otherwise.
  void RequireRow() const;
};

class FieldItem final : public DescribedObject<FieldItem, Field, ISupportErrorInfo> {
 public:
  // The component's classes are registered ThreadingModel=Apartment.
  using ThreadingModel = com::ApartmentThreaded;
  FieldItem(std::shared_ptr<RowSource> source, std::size_t column) : source_(std::move(source)), column_(column) {}

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override;

  HRESULT STDMETHODCALLTYPE get_ActualSize(LONG* size) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Attributes(LONG* attributes) noexcept override;
  HRESULT STDMETHODCALLTYPE get_DefinedSize(LONG* size) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Type(DataTypeEnum* type) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Value(VARIANT* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Precision(unsigned char* precision) noexcept override;
  HRESULT STDMETHODCALLTYPE get_NumericScale(unsigned char* scale) noexcept override;
  HRESULT STDMETHODCALLTYPE get_OriginalValue(VARIANT* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_UnderlyingValue(VARIANT* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) noexcept override;

  // Not supported: read-only rows.
  HRESULT STDMETHODCALLTYPE get_Properties(Properties**) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_Value(VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE AppendChunk(VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE GetChunk(LONG, VARIANT*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_DataFormat(IUnknown**) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE putref_DataFormat(IUnknown*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_Precision(BYTE) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_NumericScale(BYTE) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_Type(DataTypeEnum) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_DefinedSize(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_Attributes(LONG) noexcept override { return NotSupported(); }

 private:
  HRESULT NotSupported() noexcept;

  com::ModuleReference module_;
  std::shared_ptr<RowSource> source_;
  std::size_t column_;
};

class FieldList final : public DescribedObject<FieldList, Fields, ISupportErrorInfo> {
 public:
  // The component's classes are registered ThreadingModel=Apartment.
  using ThreadingModel = com::ApartmentThreaded;
  explicit FieldList(std::shared_ptr<RowSource> source);

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override;

  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) noexcept override;
  HRESULT STDMETHODCALLTYPE _NewEnum(IUnknown** enumerator) noexcept override;
  HRESULT STDMETHODCALLTYPE Refresh() noexcept override;
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, Field** item) noexcept override;

  // Not supported: the field list of a result is fixed.
  HRESULT STDMETHODCALLTYPE _Append(BSTR, DataTypeEnum, LONG, LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Delete(VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Append(BSTR, DataTypeEnum, LONG, LONG, VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Update() noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Resync(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE CancelUpdate() noexcept override { return NotSupported(); }

 private:
  HRESULT NotSupported() noexcept;

  com::ModuleReference module_;
  std::shared_ptr<RowSource> source_;
  std::vector<com::ComPtr<FieldItem>> items_;
};

class RecordsetObject final : public DescribedObject<RecordsetObject, _Recordset, ISupportErrorInfo> {
 public:
  // The component's classes are registered ThreadingModel=Apartment.
  using ThreadingModel = com::ApartmentThreaded;
  // A closed recordset (standalone, or the result of a command without rows).
  RecordsetObject();
  // An open recordset over `source`, positioned on its first row, made by
  // the connection `origin` names.
  RecordsetObject(std::shared_ptr<RowSource> source, std::weak_ptr<ConnectionObject*> origin);
  ~RecordsetObject() override;

  const std::shared_ptr<RowSource>& source() const noexcept { return source_; }
  // Open's result: the recordset now reads `source`.
  // REQUIRES: closed.
  void Attach(std::shared_ptr<RowSource> source) noexcept;

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) noexcept override;

  HRESULT STDMETHODCALLTYPE get_BOF(VARIANT_BOOL* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_EOF(VARIANT_BOOL* value) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Fields(Fields** fields) noexcept override;
  HRESULT STDMETHODCALLTYPE get_RecordCount(LONG* count) noexcept override;
  HRESULT STDMETHODCALLTYPE Close() noexcept override;
  HRESULT STDMETHODCALLTYPE GetRows(LONG rows, VARIANT start, VARIANT fields, VARIANT* result) noexcept override;
  HRESULT STDMETHODCALLTYPE MoveNext() noexcept override;
  HRESULT STDMETHODCALLTYPE MoveFirst() noexcept override;
  HRESULT STDMETHODCALLTYPE get_State(LONG* state) noexcept override;
  HRESULT STDMETHODCALLTYPE get_CursorType(CursorTypeEnum* type) noexcept override;
  HRESULT STDMETHODCALLTYPE get_LockType(LockTypeEnum* type) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Source(VARIANT* source) noexcept override;
  HRESULT STDMETHODCALLTYPE get_ActiveConnection(VARIANT* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE putref_ActiveConnection(IDispatch* connection) noexcept override;
  HRESULT STDMETHODCALLTYPE put_ActiveConnection(VARIANT connection) noexcept override;
  HRESULT STDMETHODCALLTYPE put_Source(BSTR source) noexcept override;
  HRESULT STDMETHODCALLTYPE Open(VARIANT, VARIANT, CursorTypeEnum, LockTypeEnum, LONG) noexcept override;
  HRESULT STDMETHODCALLTYPE Cancel() noexcept override;
  HRESULT STDMETHODCALLTYPE get_CursorLocation(CursorLocationEnum* location) noexcept override;
  HRESULT STDMETHODCALLTYPE Supports(LONG options, VARIANT_BOOL* result) noexcept override;
  HRESULT STDMETHODCALLTYPE get_CacheSize(LONG* size) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) noexcept override;
  HRESULT STDMETHODCALLTYPE get_EditMode(LONG* mode) noexcept override;
  HRESULT STDMETHODCALLTYPE get_MaxRecords(LONG* count) noexcept override;
  HRESULT STDMETHODCALLTYPE get_Collect(VARIANT index, VARIANT* value) noexcept override;

  // Not supported: updates, bookmarks, scrolling back, persistence.
  HRESULT STDMETHODCALLTYPE get_Properties(Properties**) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_AbsolutePosition(PositionEnum*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_AbsolutePosition(PositionEnum) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_Bookmark(VARIANT*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_Bookmark(VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_CacheSize(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_CursorType(CursorTypeEnum) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_LockType(LockTypeEnum) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_MaxRecords(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE putref_Source(IDispatch*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE AddNew(VARIANT, VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE CancelUpdate() noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Delete(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Move(LONG, VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE MovePrevious() noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE MoveLast() noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Requery(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE _xResync(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Update(VARIANT, VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_AbsolutePage(PositionEnum*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_AbsolutePage(PositionEnum) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_Filter(VARIANT*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_Filter(VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_PageCount(LONG*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_PageSize(LONG*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_PageSize(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_Sort(BSTR*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_Sort(BSTR) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE _xClone(_Recordset**) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE UpdateBatch(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE CancelBatch(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_CursorLocation(CursorLocationEnum) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE NextRecordset(VARIANT*, _Recordset**) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_Collect(VARIANT, VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_MarshalOptions(LONG*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_MarshalOptions(LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Find(BSTR, LONG, LONG, VARIANT) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_DataSource(IUnknown**) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE putref_DataSource(IUnknown*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE _xSave(BSTR, LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_ActiveCommand(IDispatch**) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_StayInSync(VARIANT_BOOL) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_StayInSync(VARIANT_BOOL*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE GetString(LONG, LONG, BSTR, BSTR, BSTR, BSTR*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_DataMember(BSTR*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_DataMember(BSTR) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE CompareBookmarks(VARIANT, VARIANT, LONG*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Clone(LockTypeEnum, _Recordset**) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Resync(LONG, LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Seek(VARIANT, LONG) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE put_Index(BSTR) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE get_Index(BSTR*) noexcept override { return NotSupported(); }
  HRESULT STDMETHODCALLTYPE Save(VARIANT, LONG) noexcept override { return NotSupported(); }

 private:
  HRESULT NotSupported() noexcept;
  RowSource& OpenSource() const;
  void RequireClosed() const;
  // What a client's ActiveConnection value names: one of this component's
  // connections, or a connection string (both empty for Nothing/Empty/Null).
  // adErrInvalidConnection for anything else.
  struct ConnectionChoice {
    com::ComPtr<ConnectionObject> object;
    std::u16string text;
  };
  static ConnectionChoice ChooseConnection(const VARIANT& connection);
  // Sets the ActiveConnection property from a client's value.
  void SetConnection(const VARIANT& connection);

  com::ModuleReference module_;
  std::shared_ptr<RowSource> source_;
  com::ComPtr<FieldList> fields_;
  // The ActiveConnection property: a connection object (held), or the text
  // of one to open; `owns_connection_` when Open opened it from that text.
  com::ComPtr<ConnectionObject> connection_;
  std::u16string connection_text_;
  bool owns_connection_ = false;
  std::u16string source_text_;              // the Source property, before Open
  std::weak_ptr<ConnectionObject*> origin_;  // the connection whose Execute made this
};

}  // namespace zarvo::ado
