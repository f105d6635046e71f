// Connection and Recordset against every engine, through the vtable.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "automation/oleauto.h"
#include "component_fixture.h"

namespace zarvo::ado::testing {
namespace {

using engine::testing::TestServer;
using engine::testing::UsesServer;

VARIANT Index(LONG i) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = i;
  return v;
}

ComPtr<Field> FieldAt(_Recordset* rs, const VARIANT& index) {
  ComPtr<Fields> fields;
  EXPECT_EQ(rs->get_Fields(fields.put()), S_OK);
  ComPtr<Field> field;
  EXPECT_EQ(fields->get_Item(index, field.put()), S_OK) << LastErrorText();
  return field;
}

LONG State(_Recordset* rs) {
  LONG state = -1;
  EXPECT_EQ(rs->get_State(&state), S_OK);
  return state;
}

// The component's library as this process has already loaded it, and its
// DllCanUnloadNow (null when it is not loaded).
struct LoadedComponent {
  void* library = dlopen((zarvo::testing::BuildDir() / "lib" / "libzado.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  HRESULT (*can_unload)() =
      library ? reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllCanUnloadNow")) : nullptr;
  LoadedComponent() = default;
  LoadedComponent(const LoadedComponent&) = delete;
  LoadedComponent& operator=(const LoadedComponent&) = delete;
  ~LoadedComponent() {
    if (library) dlclose(library);
  }
};

// ---------------------------------------------------------------- registration

class Registration : public zarvo::testing::RegistrySandbox {};

TEST_F(Registration, ConnectionClassIsUnknownUntilRegisteredThenCreatableByProgId) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ComPtr<_Connection> connection;
  EXPECT_EQ(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection, connection.put_void()),
            REGDB_E_CLASSNOTREG);

  std::string output;
  ASSERT_EQ(RunRegsvr("/s " + (zarvo::testing::BuildDir() / "lib" / "libzado.so").string(), &output), 0) << output;
  for (const char16_t* prog_id : {u"ADODB.Connection", u"ADODB.Recordset"}) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(prog_id, &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_Connection || clsid == CLSID_Recordset);
  }
  ASSERT_EQ(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection, connection.put_void()),
            S_OK);
  // The library may be unloaded exactly when none of its objects is left.
  {
    LoadedComponent loaded;
    ASSERT_TRUE(loaded.can_unload);
    EXPECT_EQ(loaded.can_unload(), S_FALSE);
    EXPECT_EQ(FinalRelease(connection), 0u);
    EXPECT_EQ(loaded.can_unload(), S_OK);
  }

  ASSERT_EQ(RunRegsvr("/u /s " + (zarvo::testing::BuildDir() / "lib" / "libzado.so").string(), &output), 0) << output;
  EXPECT_EQ(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection, connection.put_void()),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

using StandaloneRecordset = RegisteredComponent;

TEST_F(StandaloneRecordset, IsClosedAndSaysSo) {
  ComPtr<_Recordset> rs;
  ASSERT_EQ(CoCreateInstance(CLSID_Recordset, nullptr, CLSCTX_INPROC_SERVER, IID__Recordset, rs.put_void()), S_OK);
  EXPECT_EQ(State(rs.get()), adStateClosed);
  EXPECT_EQ(rs->Close(), kObjectClosed);
  EXPECT_EQ(LastErrorText(), "Operation is not allowed when the object is closed.");
  VARIANT_BOOL eof = 0;
  EXPECT_EQ(rs->get_EOF(&eof), kObjectClosed);
  EXPECT_EQ(rs->MoveNext(), kObjectClosed);
  EXPECT_EQ(FinalRelease(rs), 0u);
}

TEST_F(StandaloneRecordset, ConnectionOffersItsEventPointAndRefusesSubscribersWithoutEvents) {
  ComPtr<_Connection> connection;
  ASSERT_EQ(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection, connection.put_void()),
            S_OK);
  ComPtr<IConnectionPointContainer> container = connection.as<IConnectionPointContainer>();
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.put()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(DIID_ConnectionEvents, point.put()), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_ConnectionEvents);
  ComPtr<IConnectionPointContainer> back;
  EXPECT_EQ(point->GetConnectionPointContainer(back.put()), S_OK);
  EXPECT_EQ(back.get(), container.get());
  // A subscriber offering neither the vtable event interface nor IDispatch
  // (an error-information object) is refused.
  ComPtr<ICreateErrorInfo> bystander;
  ASSERT_EQ(CreateErrorInfo(bystander.put()), S_OK);
  DWORD cookie = 0;
  EXPECT_EQ(point->Advise(bystander.get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(FinalRelease(bystander), 0u);
  EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);
  back.reset();
  point.reset();
  container.reset();
  EXPECT_EQ(FinalRelease(connection), 0u);
}

TEST_F(StandaloneRecordset, ErrorsAndTheirEnumeratorKeepTheLibraryLoaded) {
  ComPtr<_Connection> connection;
  ASSERT_EQ(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection, connection.put_void()),
            S_OK);
  LoadedComponent loaded;
  ASSERT_TRUE(loaded.can_unload);
  auto can_unload = loaded.can_unload;
  Bstr nowhere(u"Provider=Nowhere");
  EXPECT_NE(connection->Open(nowhere.get(), nullptr, nullptr, adConnectUnspecified), S_OK);
  ComPtr<Errors> errors;
  ASSERT_EQ(connection->get_Errors(errors.put()), S_OK);
  ComPtr<IUnknown> enumerator;
  ASSERT_EQ(errors->_NewEnum(enumerator.put()), S_OK);
  ComPtr<Error> error;
  ASSERT_EQ(errors->get_Item(Index(0), error.put()), S_OK);
  EXPECT_EQ(FinalRelease(connection), 0u);
  EXPECT_EQ(FinalRelease(errors), 1u) << "the enumerator holds the collection";
  EXPECT_EQ(can_unload(), S_FALSE);
  EXPECT_EQ(FinalRelease(enumerator), 0u);
  EXPECT_EQ(can_unload(), S_FALSE);
  EXPECT_EQ(FinalRelease(error), 0u);
  EXPECT_EQ(can_unload(), S_OK);
}

// ---------------------------------------------------------------- per engine

class Component : public ComponentTest {};

TEST_P(Component, OpenExecuteAndReadFieldsOfEveryKind) {
  ComPtr<_Connection> c = Connect();
  ASSERT_TRUE(c);
  LONG state = -1;
  EXPECT_EQ(c->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateOpen);
  std::string t = Table("reading");
  LONG affected = -5;
  Run(c.get(), "CREATE TABLE " + t + " (id INTEGER, label VARCHAR(20), amount DOUBLE PRECISION)");
  Run(c.get(), "INSERT INTO " + t + " VALUES (1, 'one', 1.5)", &affected);
  EXPECT_EQ(affected, 1);
  Run(c.get(), "INSERT INTO " + t + " VALUES (2, 'two', NULL), (3, NULL, -2.25)", &affected);
  EXPECT_EQ(affected, 2);

  EXPECT_EQ(Rows(c.get(), "SELECT id, label, amount FROM " + t + " ORDER BY id"),
            (std::vector<std::string>{"i4:1|str:one|r8:1.5", "i4:2|str:two|null", "i4:3|null|r8:-2.25"}));

  ComPtr<_Recordset> rs = Run(c.get(), "SELECT id, label FROM " + t + " ORDER BY id");
  ASSERT_TRUE(rs);
  EXPECT_EQ(State(rs.get()), adStateOpen);
  VARIANT_BOOL bof = 0, eof = 0;
  // On the first row: neither before it nor past the last.
  EXPECT_EQ(rs->get_BOF(&bof), S_OK);
  EXPECT_EQ(bof, VARIANT_FALSE);
  EXPECT_EQ(rs->get_EOF(&eof), S_OK);
  EXPECT_EQ(eof, VARIANT_FALSE);

  ComPtr<Field> label = FieldAt(rs.get(), Index(1));
  BSTR name = nullptr;
  EXPECT_EQ(label->get_Name(&name), S_OK);
  EXPECT_EQ(U(name), "label");
  SysFreeString(name);
  DataTypeEnum type = adEmpty;
  EXPECT_EQ(label->get_Type(&type), S_OK);
  EXPECT_TRUE(type == adVarWChar || type == adVarChar || type == adWChar) << type;
  LONG size = 0;
  EXPECT_EQ(label->get_ActualSize(&size), S_OK);
  EXPECT_GT(size, 0);

  // By name, in any case; an unknown name is the platform's error.
  Bstr upper(u"LABEL");
  VARIANT by_name;
  VariantInit(&by_name);
  by_name.vt = VT_BSTR;
  by_name.bstrVal = upper.get();
  EXPECT_EQ(FieldAt(rs.get(), by_name).get(), label.get());
  ComPtr<Fields> fields;
  ASSERT_EQ(rs->get_Fields(fields.put()), S_OK);
  Bstr missing(u"nothing");
  by_name.bstrVal = missing.get();
  ComPtr<Field> none;
  EXPECT_EQ(fields->get_Item(by_name, none.put()), kItemNotFound);
  EXPECT_EQ(fields->get_Item(Index(7), none.put()), kItemNotFound);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(rs->MoveNext(), S_OK);
  EXPECT_EQ(rs->get_EOF(&eof), S_OK);
  EXPECT_EQ(eof, VARIANT_TRUE);
  EXPECT_EQ(rs->get_BOF(&bof), S_OK);
  EXPECT_EQ(bof, VARIANT_FALSE);
  EXPECT_EQ(rs->MoveNext(), kNoCurrentRecord);
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(label->get_Value(&value), kNoCurrentRecord);

  // MoveFirst runs the command again.
  EXPECT_EQ(rs->MoveFirst(), S_OK) << LastErrorText();
  EXPECT_EQ(label->get_Value(&value), S_OK);
  EXPECT_EQ(Describe(value), "str:one");
  VariantClear(&value);

  EXPECT_EQ(rs->Close(), S_OK);
  EXPECT_EQ(State(rs.get()), adStateClosed);
  EXPECT_EQ(rs->Close(), kObjectClosed);
  EXPECT_EQ(label->get_Value(&value), kObjectClosed);

  fields.reset();
  EXPECT_EQ(FinalRelease(rs), 0u);
  EXPECT_EQ(FinalRelease(label), 0u);  // outlived its recordset, closed
  EXPECT_EQ(c->Close(), S_OK);
  EXPECT_EQ(FinalRelease(c), 0u);
}

// Each kind of column value arrives as the automation type clients expect.
TEST_P(Component, ValuesArriveAsTheirAutomationTypes) {
  struct Case {
    const char* column;  // declaration
    const char* literal;
    const char* sqlite;    // expected on SQLite
    const char* postgres;  // expected on PostgreSQL
  };
  const Case cases[] = {
      {"BOOLEAN", "TRUE", "bool:-1", "bool:-1"},
      {"SMALLINT", "7", "i2:7", "i2:7"},
      {"BIGINT", "5000000000", "i8:5000000000", "i8:5000000000"},
      {"DATE", "'2024-02-29'", "date:45351.000000", "date:45351.000000"},
      {"TIMESTAMP", "'2024-02-29 13:45:10'", "date:45351.573032", "date:45351.573032"},
      {"NUMERIC(10,2)", "12.50", "r8:12.5", "dec:12.5"},
      {"VARCHAR(10)", "'n\u00f1'", "str:n\u00f1", "str:n\u00f1"},
      {"INTEGER", "NULL", "null", "null"},
  };
  if (engine() != Engine::Sqlite && engine() != Engine::Postgres) GTEST_SKIP() << "ODBC types are the driver's";
  ComPtr<_Connection> c = Connect();
  ASSERT_TRUE(c);
  for (const Case& k : cases) {
    std::string t = Table("kinds");
    Run(c.get(), "DROP TABLE IF EXISTS " + t);
    Run(c.get(), "CREATE TABLE " + t + " (v " + k.column + ")");
    Run(c.get(), "INSERT INTO " + t + " VALUES (" + k.literal + ")");
    EXPECT_EQ(Rows(c.get(), "SELECT v FROM " + t),
              std::vector<std::string>{engine() == Engine::Sqlite ? k.sqlite : k.postgres})
        << k.column;
  }
  std::string t = Table("bytes");
  Run(c.get(), "CREATE TABLE " + t + " (v " + std::string(engine() == Engine::Sqlite ? "BLOB" : "BYTEA") + ")");
  Run(c.get(), "INSERT INTO " + t + " VALUES (" + std::string(engine() == Engine::Sqlite ? "x'00ff10'" : "'\\x00ff10'") + ")");
  EXPECT_EQ(Rows(c.get(), "SELECT v FROM " + t), std::vector<std::string>{"bytes:00ff10"});
  EXPECT_EQ(FinalRelease(c), 0u);
}

TEST_P(Component, StatementWithoutRowsYieldsClosedRecordsetAndRecordsAffected) {
  ComPtr<_Connection> c = Connect();
  ASSERT_TRUE(c);
  std::string t = Table("affected");
  Run(c.get(), "CREATE TABLE " + t + " (id INTEGER)");
  Run(c.get(), "INSERT INTO " + t + " VALUES (1), (2), (3)");
  LONG affected = 0;
  ComPtr<_Recordset> rs = Run(c.get(), "UPDATE " + t + " SET id = id + 10 WHERE id > 1", &affected);
  ASSERT_TRUE(rs);
  EXPECT_EQ(affected, 2);
  EXPECT_EQ(State(rs.get()), adStateClosed);
  // The no-records option is tolerated: no recordset, the count all the same.
  rs.reset();
  rs = Run(c.get(), "DELETE FROM " + t, &affected, LONG{adCmdText} | LONG{adExecuteNoRecords});
  EXPECT_FALSE(rs);
  EXPECT_EQ(affected, 3);
  // A query with no rows is open, at BOF and EOF at once.
  rs = Run(c.get(), "SELECT id FROM " + t);
  ASSERT_TRUE(rs);
  EXPECT_EQ(State(rs.get()), adStateOpen);
  VARIANT_BOOL bof = 0, eof = 0;
  rs->get_BOF(&bof);
  rs->get_EOF(&eof);
  EXPECT_EQ(bof, VARIANT_TRUE);
  EXPECT_EQ(eof, VARIANT_TRUE);
  EXPECT_EQ(FinalRelease(rs), 0u);
  EXPECT_EQ(FinalRelease(c), 0u);
}

TEST_P(Component, TableCommandAndGetRows) {
  ComPtr<_Connection> c = Connect();
  ASSERT_TRUE(c);
  std::string t = Table("grid");
  Run(c.get(), "CREATE TABLE " + t + " (id INTEGER, label VARCHAR(10))");
  Run(c.get(), "INSERT INTO " + t + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  ComPtr<_Recordset> rs = Run(c.get(), t, nullptr, adCmdTable);
  ASSERT_TRUE(rs);
  VARIANT missing;
  VariantInit(&missing);
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  VARIANT grid;
  VariantInit(&grid);
  ASSERT_EQ(rs->GetRows(2, missing, missing, &grid), S_OK) << LastErrorText();
  ASSERT_EQ(grid.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(SafeArrayGetDim(grid.parray), 2u);
  LONG fields_upper = -1, rows_upper = -1;
  SafeArrayGetUBound(grid.parray, 1, &fields_upper);
  SafeArrayGetUBound(grid.parray, 2, &rows_upper);
  EXPECT_EQ(fields_upper, 1);
  EXPECT_EQ(rows_upper, 1);
  LONG at[2] = {1, 1};  // field 1 of row 1
  VARIANT cell;
  VariantInit(&cell);
  ASSERT_EQ(SafeArrayGetElement(grid.parray, at, &cell), S_OK);
  EXPECT_EQ(Describe(cell), "str:b");
  VariantClear(&cell);
  VariantClear(&grid);
  // The rest, then nothing left.
  ASSERT_EQ(rs->GetRows(-1, missing, missing, &grid), S_OK);
  SafeArrayGetUBound(grid.parray, 2, &rows_upper);
  EXPECT_EQ(rows_upper, 0);
  VariantClear(&grid);
  EXPECT_EQ(rs->GetRows(-1, missing, missing, &grid), kNoCurrentRecord);
  EXPECT_EQ(FinalRelease(rs), 0u);
  EXPECT_EQ(FinalRelease(c), 0u);
}

TEST_P(Component, TransactionsCommitRollBackAndNest) {
  ComPtr<_Connection> c = Connect();
  ASSERT_TRUE(c);
  std::string t = Table("tx");
  Run(c.get(), "CREATE TABLE " + t + " (id INTEGER)");
  LONG level = 0;
  ASSERT_EQ(c->BeginTrans(&level), S_OK) << LastErrorText();
  EXPECT_EQ(level, 1);
  Run(c.get(), "INSERT INTO " + t + " VALUES (1)");
  EXPECT_EQ(c->RollbackTrans(), S_OK) << LastErrorText();
  EXPECT_EQ(Rows(c.get(), "SELECT id FROM " + t), std::vector<std::string>{});

  ASSERT_EQ(c->BeginTrans(&level), S_OK);
  Run(c.get(), "INSERT INTO " + t + " VALUES (1)");
  ASSERT_EQ(c->BeginTrans(&level), S_OK) << LastErrorText();
  EXPECT_EQ(level, 2);
  Run(c.get(), "INSERT INTO " + t + " VALUES (2)");
  EXPECT_EQ(c->RollbackTrans(), S_OK);
  EXPECT_EQ(c->CommitTrans(), S_OK) << LastErrorText();
  EXPECT_EQ(Rows(c.get(), "SELECT id FROM " + t), (std::vector<std::string>{"i4:1"}));

  // Ending a transaction that is not there is the engine's error, reported.
  EXPECT_EQ(c->CommitTrans(), E_FAIL);
  EXPECT_NE(LastErrorText(), "");

  // Closing with a transaction open rolls it back.
  ASSERT_EQ(c->BeginTrans(&level), S_OK);
  Run(c.get(), "INSERT INTO " + t + " VALUES (9)");
  EXPECT_EQ(c->Close(), S_OK);
  Bstr text(W(ConnectionText()));
  ASSERT_EQ(c->Open(text.get(), nullptr, nullptr, -1), S_OK);
  EXPECT_EQ(Rows(c.get(), "SELECT id FROM " + t), (std::vector<std::string>{"i4:1"}));
  EXPECT_EQ(FinalRelease(c), 0u);
}

TEST_P(Component, FailuresCarryTheEngineMessageAndFillErrors) {
  ComPtr<_Connection> c = Connect();
  ASSERT_TRUE(c);
  Bstr bad(u"SELEC nonsense FROM nowhere");
  VARIANT records;
  VariantInit(&records);
  ComPtr<_Recordset> rs;
  EXPECT_EQ(c->Execute(bad.get(), &records, adCmdText, rs.put()), E_FAIL);
  EXPECT_FALSE(rs);
  std::string message = LastErrorText();
  EXPECT_NE(message.find("syntax"), std::string::npos) << message;

  ComPtr<Errors> errors;
  ASSERT_EQ(c->get_Errors(errors.put()), S_OK);
  LONG count = 0;
  EXPECT_EQ(errors->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  ComPtr<Error> error;
  ASSERT_EQ(errors->get_Item(Index(0), error.put()), S_OK);
  BSTR description = nullptr;
  EXPECT_EQ(error->get_Description(&description), S_OK);
  EXPECT_EQ(U(description), message);
  SysFreeString(description);
  LONG number = 0;
  EXPECT_EQ(error->get_Number(&number), S_OK);
  EXPECT_EQ(number, E_FAIL);
  // The connection keeps its collection and the collection its items.
  EXPECT_EQ(FinalRelease(error), 1u);
  EXPECT_EQ(FinalRelease(errors), 1u);
  EXPECT_EQ(FinalRelease(c), 0u);
}

TEST_P(Component, WrongPasswordOrMissingDatabaseFailsWithoutTellingThePassword) {
  ComPtr<_Connection> c = NewConnection();
  ASSERT_TRUE(c);
  const std::string secret = "Wr0ngSecret!";
  std::string text = ConnectionText(secret);
  if (is_sqlite_engine()) {
    text = engine() == Engine::Sqlite ? "Provider=SQLite;Data Source=/nonexistent/dir/x.db;Password=" + secret
                                      : "Provider=MSDASQL;Driver={SQLite3};Database=/nonexistent/dir/x.db;PWD=" + secret;
  }
  Bstr wide(W(text));
  EXPECT_EQ(c->Open(wide.get(), nullptr, nullptr, -1), E_FAIL);
  std::string message = LastErrorText();
  EXPECT_NE(message, "");
  EXPECT_EQ(message.find(secret), std::string::npos) << message;
  LONG state = -1;
  c->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  EXPECT_EQ(FinalRelease(c), 0u);
}

TEST_P(Component, CallsInTheWrongStateFailAsThePlatformDoes) {
  ComPtr<_Connection> c = NewConnection();
  ASSERT_TRUE(c);
  struct Case {
    const char* call;
    HRESULT (*run)(_Connection*);
  };
  const Case closed_cases[] = {
      {"Close", [](_Connection* c) { return c->Close(); }},
      {"Execute", [](_Connection* c) {
         Bstr sql(u"SELECT 1");
         ComPtr<_Recordset> rs;
         return c->Execute(sql.get(), nullptr, adCmdText, rs.put());
       }},
      {"BeginTrans", [](_Connection* c) { LONG level; return c->BeginTrans(&level); }},
      {"CommitTrans", [](_Connection* c) { return c->CommitTrans(); }},
      {"RollbackTrans", [](_Connection* c) { return c->RollbackTrans(); }},
  };
  for (const Case& k : closed_cases) {
    EXPECT_EQ(k.run(c.get()), kObjectClosed) << k.call;
    EXPECT_EQ(LastErrorText(), "Operation is not allowed when the object is closed.") << k.call;
  }

  Bstr text(W(ConnectionText()));
  ASSERT_EQ(c->put_ConnectionString(text.get()), S_OK);
  ASSERT_EQ(c->Open(nullptr, nullptr, nullptr, -1), S_OK) << LastErrorText();
  EXPECT_EQ(c->Open(text.get(), nullptr, nullptr, -1), kObjectOpen);
  EXPECT_EQ(LastErrorText(), "Operation is not allowed when the object is open.");
  Bstr other(u"Provider=SQLite;Data Source=/elsewhere.db");
  EXPECT_EQ(c->put_ConnectionString(other.get()), kObjectOpen);
  BSTR kept = nullptr;
  EXPECT_EQ(c->get_ConnectionString(&kept), S_OK);
  EXPECT_EQ(U(kept), ConnectionText());
  SysFreeString(kept);
  EXPECT_EQ(c->Close(), S_OK);
  EXPECT_EQ(FinalRelease(c), 0u);
}

TEST_P(Component, ClosingTheConnectionClosesItsRecordsets) {
  ComPtr<_Connection> c = Connect();
  ASSERT_TRUE(c);
  std::string t = Table("closing");
  Run(c.get(), "CREATE TABLE " + t + " (id INTEGER)");
  Run(c.get(), "INSERT INTO " + t + " VALUES (1), (2)");
  ComPtr<_Recordset> rs = Run(c.get(), "SELECT id FROM " + t);
  ASSERT_TRUE(rs);
  EXPECT_EQ(c->Close(), S_OK);
  EXPECT_EQ(State(rs.get()), adStateClosed);
  EXPECT_EQ(rs->MoveNext(), kObjectClosed);
  EXPECT_EQ(FinalRelease(rs), 0u);
  EXPECT_EQ(FinalRelease(c), 0u);
}

// The server ends the session under an open connection: the next command
// fails with the engine's message, and closing and opening again works.
TEST_P(Component, ServerDroppingTheSessionFailsTheNextCommandThenReopenWorks) {
  if (!UsesServer(engine())) GTEST_SKIP() << "embedded engine";
  ComPtr<_Connection> victim = Connect();
  ComPtr<_Connection> killer = Connect();
  ASSERT_TRUE(victim && killer);
  std::vector<std::string> pid = Rows(victim.get(), "SELECT pg_backend_pid()");
  ASSERT_EQ(pid.size(), 1u);
  std::string number = pid[0].substr(pid[0].find(':') + 1);
  Rows(killer.get(), "SELECT pg_terminate_backend(" + number + ")");

  Bstr sql(u"SELECT 1");
  ComPtr<_Recordset> rs;
  EXPECT_EQ(victim->Execute(sql.get(), nullptr, adCmdText, rs.put()), E_FAIL);
  EXPECT_NE(LastErrorText(), "");
  EXPECT_EQ(victim->Close(), S_OK);
  Bstr text(W(ConnectionText()));
  ASSERT_EQ(victim->Open(text.get(), nullptr, nullptr, -1), S_OK) << LastErrorText();
  EXPECT_EQ(Rows(victim.get(), "SELECT 1 AS one").size(), 1u);
  EXPECT_EQ(FinalRelease(killer), 0u);
  EXPECT_EQ(FinalRelease(victim), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, Component,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::OdbcSqlite, Engine::OdbcPostgres),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                           return engine::testing::EngineName(info.param);
                         });

}  // namespace
}  // namespace zarvo::ado::testing
