// Prints, from one run, the time to read 1,000,000 rows of (integer,
// 20-character text, real) through the database component, the way a client
// does (Execute, then per row Fields, Item(i).Value for every column and
// MoveNext), against the engine's plain loop reading every column:
//   SQLite: vtable calls / sqlite3_step      (goal <= 1.5)
//   SQLite: late-bound IDispatch calls / sqlite3_step   (reported)
//   PostgreSQL: vtable calls / libpq single-row mode    (goal <= 1.3), when
//   ZARVO_TEST_PG_HOST/PORT/USER/PASSWORD/DB name a server.
// The component is registered in a registry of its own (a temporary
// directory) and created through CoCreateInstance, as clients create it.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ado/msado15.h"
#include "automation/oleauto.h"
#include "com/coapi.h"
#include "com/com_ptr.h"
#include "plain_readers.h"
#include "text/code_page.h"

namespace {

using Clock = std::chrono::steady_clock;
using zarvo::com::ComPtr;

// ZARVO_BENCH_ROWS / ZARVO_BENCH_RUNS shrink a run for profiling;
// ZARVO_BENCH_ONLY=sqlite or postgres runs one engine's part.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}
const int kRows = EnvInt("ZARVO_BENCH_ROWS", 1000000);
const int kRuns = EnvInt("ZARVO_BENCH_RUNS", 5);

using Sums = zarvo::bench::RowSums;

void Fail(const std::string& what) {
  std::fprintf(stderr, "ado_com_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
    Fail(std::string(what) + " failed with 0x" + code);
  }
}

double Seconds(const std::function<Sums()>& reader, Sums* sums) {
  auto start = Clock::now();
  *sums = reader();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs every reader kRuns times, alternating so that all see the same load;
// answers the best time of each.
std::vector<double> Best(const std::vector<std::function<Sums()>>& readers, std::vector<Sums>* sums) {
  std::vector<double> best(readers.size(), 1e30);
  sums->assign(readers.size(), Sums{});
  for (int run = 0; run < kRuns; ++run) {
    for (std::size_t i = 0; i < readers.size(); ++i) best[i] = std::min(best[i], Seconds(readers[i], &(*sums)[i]));
  }
  return best;
}

void Add(Sums& sums, int column, const VARIANT& v) {
  if (column == 0) sums.ints += v.vt == VT_I8 ? v.llVal : v.lVal;
  if (column == 1) sums.chars += SysStringLen(v.bstrVal);
  if (column == 2) sums.reals += v.dblVal;
}

ComPtr<_Connection> OpenConnection(const std::string& text) {
  ComPtr<_Connection> connection;
  Check(CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection, connection.put_void()),
        "CoCreateInstance(ADODB.Connection)");
  std::u16string wide = zarvo::text::Utf8ToWide(text);
  BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  Check(connection->Open(b, nullptr, nullptr, -1), "Open");
  SysFreeString(b);
  return connection;
}

// Execute + per row Fields, Fields.Item(i).Value, MoveNext, through the vtable.
Sums ReadByVtable(_Connection* connection, const std::string& query) {
  std::u16string wide = zarvo::text::Utf8ToWide(query);
  BSTR sql = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  ComPtr<_Recordset> rs;
  Check(connection->Execute(sql, nullptr, adCmdText, rs.put()), "Execute");
  SysFreeString(sql);
  Sums sums;
  VARIANT index;
  VariantInit(&index);
  index.vt = VT_I4;
  for (;;) {
    VARIANT_BOOL eof = VARIANT_TRUE;
    rs->get_EOF(&eof);
    if (eof) break;
    ComPtr<Fields> fields;
    rs->get_Fields(fields.put());
    for (int c = 0; c < 3; ++c) {
      index.lVal = c;
      ComPtr<Field> field;
      fields->get_Item(index, field.put());
      VARIANT value;
      VariantInit(&value);
      field->get_Value(&value);
      Add(sums, c, value);
      VariantClear(&value);
    }
    Check(rs->MoveNext(), "MoveNext");
  }
  return sums;
}

// The same by name through IDispatch, as a script does (names looked up once).
struct Dispatcher {
  static DISPID Id(IDispatch* object, const char16_t* name) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    Check(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), "GetIDsOfNames");
    return id;
  }
  static void Invoke(IDispatch* object, DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result) {
    DISPPARAMS params{args, nullptr, count, 0};
    Check(object->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr), "Invoke");
  }
};

Sums ReadLateBound(_Connection* connection, const std::string& query) {
  ComPtr<IDispatch> conn = zarvo::com::ComPtr<_Connection>(connection).as<IDispatch>();
  std::u16string wide = zarvo::text::Utf8ToWide(query);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  VARIANT rs_value;
  VariantInit(&rs_value);
  Dispatcher::Invoke(conn.get(), Dispatcher::Id(conn.get(), u"Execute"), DISPATCH_METHOD, &arg, 1, &rs_value);
  VariantClear(&arg);
  ComPtr<IDispatch> rs;
  rs.attach(rs_value.pdispVal);
  DISPID eof_id = Dispatcher::Id(rs.get(), u"EOF"), fields_id = Dispatcher::Id(rs.get(), u"Fields"),
         next_id = Dispatcher::Id(rs.get(), u"MoveNext");
  // Item and Value are both DISPID_VALUE (0): "not looked up yet" needs its own mark.
  std::optional<DISPID> item_id, value_id;
  Sums sums;
  for (;;) {
    VARIANT eof;
    VariantInit(&eof);
    Dispatcher::Invoke(rs.get(), eof_id, DISPATCH_PROPERTYGET, nullptr, 0, &eof);
    if (eof.boolVal) break;
    VARIANT fields;
    VariantInit(&fields);
    Dispatcher::Invoke(rs.get(), fields_id, DISPATCH_PROPERTYGET, nullptr, 0, &fields);
    if (!item_id) item_id = Dispatcher::Id(fields.pdispVal, u"Item");
    for (int c = 0; c < 3; ++c) {
      VARIANT index;
      VariantInit(&index);
      index.vt = VT_I4;
      index.lVal = c;
      VARIANT field;
      VariantInit(&field);
      Dispatcher::Invoke(fields.pdispVal, *item_id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &index, 1, &field);
      if (!value_id) value_id = Dispatcher::Id(field.pdispVal, u"Value");
      VARIANT value;
      VariantInit(&value);
      Dispatcher::Invoke(field.pdispVal, *value_id, DISPATCH_PROPERTYGET, nullptr, 0, &value);
      Add(sums, c, value);
      VariantClear(&value);
      VariantClear(&field);
    }
    VariantClear(&fields);
    Dispatcher::Invoke(rs.get(), next_id, DISPATCH_METHOD, nullptr, 0, nullptr);
  }
  return sums;
}

void Report(const char* what, double plain, double component, const Sums& a, const Sums& b, const char* goal) {
  std::printf("%-30s plain %.3f s   component %.3f s   ratio %.2f %s%s\n", what, plain, component, component / plain,
              goal, a == b ? "" : "   CHECKSUMS DIFFER");
}

void Register() {
  std::filesystem::path lib = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "lib" / "libzado.so";
  void* handle = dlopen(lib.c_str(), RTLD_NOW);
  if (handle == nullptr) Fail(dlerror());
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
  if (reg == nullptr) Fail("no DllRegisterServer");
  Check(reg(), "DllRegisterServer");
}

void BenchSqlite(const std::filesystem::path& dir) {
  std::string path = (dir / "bench.db").string();
  {
    ComPtr<_Connection> c = OpenConnection("Provider=SQLite;Data Source=" + path + ";Mode=ReadWriteCreate");
    for (const std::string& sql :
         {std::string("CREATE TABLE rows (id INTEGER, name VARCHAR(20), value REAL)"),
          std::string("INSERT INTO rows WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ") + std::to_string(kRows) + ") "
          "SELECT i, printf('name-%015d', i), i * 0.5 FROM n"}) {
      std::u16string wide = zarvo::text::Utf8ToWide(sql);
      BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      ComPtr<_Recordset> ignored;
      Check(c->Execute(b, nullptr, adCmdText, ignored.put()), "preparing the table");
      SysFreeString(b);
    }
    c->Close();
  }
  const char* query = "SELECT id, name, value FROM rows";
  auto plain = [&] { return zarvo::bench::ReadPlainSqlite(path, query); };
  std::string text = "Provider=SQLite;Data Source=" + path + ";Mode=Read";
  auto vtable = [&] { return ReadByVtable(OpenConnection(text).get(), query); };
  auto late = [&] { return ReadLateBound(OpenConnection(text).get(), query); };
  std::vector<Sums> sums;
  std::vector<double> t = Best({plain, vtable, late}, &sums);
  Report("SQLite, vtable", t[0], t[1], sums[0], sums[1], "(goal <= 1.5)");
  Report("SQLite, late-bound IDispatch", t[0], t[2], sums[0], sums[2], "(reported)");
}

void BenchPostgres() {
  auto server = zarvo::bench::PostgresServer::FromEnvironment();
  if (!server) {
    std::printf("PostgreSQL skipped: ZARVO_TEST_PG_* not set (run through tests/services/run-with-services)\n");
    return;
  }
  std::string table = "bench_com_rows_" + std::to_string(getpid());
  ComPtr<_Connection> c = OpenConnection(server->ConnectionString());
  auto run = [&](const std::string& sql) {
    std::u16string wide = zarvo::text::Utf8ToWide(sql);
    BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    ComPtr<_Recordset> ignored;
    Check(c->Execute(b, nullptr, adCmdText, ignored.put()), "preparing the table");
    SysFreeString(b);
  };
  run("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(20), value DOUBLE PRECISION)");
  run("INSERT INTO " + table + " SELECT i, 'name-' || lpad(i::text, 15, '0'), i * 0.5 FROM generate_series(1, " + std::to_string(kRows) + ") AS i");
  std::string query = "SELECT id, name, value FROM " + table;
  // Connected once, outside the timing, as the component's connection is:
  // a connection's authentication (SCRAM hashing) is no part of reading rows.
  PGconn* conn = PQconnectdb(server->Conninfo().c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail(PQerrorMessage(conn));
  auto plain = [&] { return zarvo::bench::ReadPlainLibpq(conn, query); };
  auto vtable = [&] { return ReadByVtable(c.get(), query); };
  std::vector<Sums> sums;
  std::vector<double> t = Best({plain, vtable}, &sums);
  Report("PostgreSQL, vtable", t[0], t[1], sums[0], sums[1], "(goal <= 1.3)");
  PQfinish(conn);
  run("DROP TABLE " + table);
  c->Close();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/zarvo-ado-com-bench-XXXXXX";
  if (!mkdtemp(pattern)) Fail("mkdtemp failed");
  std::filesystem::path dir = pattern;
  setenv("ZARVO_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  std::filesystem::create_directories(dir / "registry");
  Check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), "CoInitializeEx");
  Register();
  std::printf("%d rows of (integer, 20-character text, real), best of %d runs\n", kRows, kRuns);
  const char* only = std::getenv("ZARVO_BENCH_ONLY");
  if (only == nullptr || std::string(only) == "sqlite") BenchSqlite(dir);
  if (only == nullptr || std::string(only) == "postgres") BenchPostgres();
  CoUninitialize();
  std::filesystem::remove_all(dir);
  return 0;
}
