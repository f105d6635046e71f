// What only a mounted subtree has: its store on the PostgreSQL server (made,
// upgraded, refused), the server's rights and passwords, a server that goes
// away and comes back, and machines writing at once.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "registry/failure_text.h"
#include "registry/mount_statistics.h"
#include "registry/registry.h"
#include "registry/write_batch.h"
#include "registry_test_keys.h"
#include "support/fork.h"
#include "support/registry_mount.h"
#include "support/temp_dir.h"

namespace {

using zarvo::registry::LastFailureText;
using zarvo::registry::MountRoundTrips;
using zarvo::testing::CreateKeyW;
using zarvo::testing::EventFd;
using zarvo::testing::GetString;
using zarvo::testing::Key;
using zarvo::testing::OpenKeyW;
using zarvo::testing::SetString;

// The mount's full path as written into the mount table; failure texts quote it after "registry
// mount ", which is the prefix the tests search for.
constexpr const char* kMountPath = "HKEY_CURRENT_USER\\Software\\Fleet";
// The same key relative to HKEY_CURRENT_USER, in the form the registry calls take.
constexpr const char16_t* kMountPoint = u"Software\\Fleet";

// Deleter for the libpq connection, so that QueryRows frees it on every return, including the one
// taken when connecting fails.
struct PgCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};

// Rows of `sql` run on the server as `conninfo`'s user, each row's cells
// joined by '|', rows by '\n'.
std::string QueryRows(const std::string& conninfo, const std::string& sql) {
  // libpq hands back a connection object even when connecting fails, so the status is checked next
  // and the object is still freed by PgCloser.
  std::unique_ptr<PGconn, PgCloser> conn(PQconnectdb(conninfo.c_str()));
  // A connect failure comes back as text instead of rows, so an EXPECT_EQ against the expected
  // rows fails and shows libpq's message.
  if (PQstatus(conn.get()) != CONNECTION_OK) return std::string("connect failed: ") + PQerrorMessage(conn.get());
  PGresult* result = PQexec(conn.get(), sql.c_str());
  std::string out;
  // Only a result that carries rows counts as success. An error result has no tuples, so the loop
  // below adds nothing after the "failed: " text.
  if (PQresultStatus(result) != PGRES_TUPLES_OK) out = std::string("failed: ") + PQresultErrorMessage(result);
  for (int r = 0; r < PQntuples(result); ++r) {
    // Rows (a,1) and (b,2) give "a|1\nb|2\n". Every row, the last one too, ends in '\n', which is
    // why the expected strings in the tests end in a newline. A NULL cell comes out as an empty
    // string.
    for (int c = 0; c < PQnfields(result); ++c) out += std::string(c ? "|" : "") + PQgetvalue(result, r, c);
    out += '\n';
  }
  // The result is freed here; the connection is freed when conn goes out of scope.
  PQclear(result);
  return out;
}

// Fixture: a sandboxed registry with Software\Fleet mounted onto a schema of the shared PostgreSQL
// test server. Both members are optional so that SetUp can stop before either is filled.
class RegistryMount : public zarvo::testing::RegistrySandbox {
 protected:
  void SetUp() override {
    RegistrySandbox::SetUp();
    // An empty result means the environment names no test server.
    server_ = zarvo::testing::PgTestServerFromEnvironment();
    if (!server_) {
      // In CI a missing server fails the test; anywhere else it is skipped. Both macros return
      // from SetUp, so mount_ stays empty.
      if (zarvo::testing::RunningInCi()) FAIL() << "no PostgreSQL test server (tests/services/postgres.sh)";
      GTEST_SKIP() << "no PostgreSQL test server (tests/services/postgres.sh)";
    }
    // The mount is made only once a server is known. It is placed in the sandbox's registry
    // directory.
    mount_.emplace(*server_, kMountPath, registry_dir());
  }
  void TearDown() override {
    // Teardown runs in reverse order: the mount goes first, then the sandbox.
    mount_.reset();
    RegistrySandbox::TearDown();
  }

  // The test user's own connection to the mount's schema (password given).
  std::string AdminConnection() const {
    // A libpq key=value string whose search_path option names the mount's schema, so the bare
    // table names in Query (registry_format, keys, vals) resolve to this mount's store.
    return "host=" + server_->host + " port=" + server_->port + " dbname=" + server_->database + " user=" +
           server_->user + " password=" + server_->password + " options='-c search_path=" + mount_->schema() + "'";
  }
  // Each call opens a fresh connection as the test user and returns QueryRows' text.
  std::string Query(const std::string& sql) const { return QueryRows(AdminConnection(), sql); }

  // Everything in the mount's schema: each relation with its kind and rows
  // (a sequence with its position), and each function with its definition.
  std::string DumpSchema() const {
    std::string dump;
    std::string schema = "'" + mount_->schema() + "'";
    // relkind is a single letter from pg_class. Each row reads "name|kind", for example "keys|r".
    std::string relations = Query(
        "SELECT c.relname, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
        " WHERE n.nspname = " + schema + " ORDER BY c.relname");
    dump += relations;
    // Splits the relation listing at its '\n' row ends, one relation per line.
    std::size_t start = 0;
    while (start < relations.size()) {
      std::size_t end = relations.find('\n', start);
      std::string line = relations.substr(start, end - start);
      start = end + 1;
      // Drops the two-character "|r" or "|S" suffix, so "keys|r" gives "keys".
      std::string name = line.substr(0, line.size() - 2);
      // Tables are dumped in full, ordered by their first column, so two dumps of an unchanged
      // table compare equal.
      if (line.ends_with("|r")) dump += name + ":\n" + Query("SELECT * FROM " + name + " ORDER BY 1");
      // A sequence is dumped by its position, so a sequence advanced by a refused attempt would
      // show up.
      if (line.ends_with("|S")) dump += name + ":\n" + Query("SELECT last_value, is_called FROM " + name);
    }
    // Functions are compared by an md5 of their definition: a changed body shows as a changed
    // digest. An empty schema dumps as "".
    dump += Query(
        "SELECT p.proname, md5(pg_get_functiondef(p.oid)) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace"
        " WHERE n.nspname = " + schema + " ORDER BY 1, 2");
    return dump;
  }

  // Points the mount at `connection` (a new connection string: a new hive).
  void Remount(const std::string& connection) const { mount_->WriteTable(connection); }

  // Empty when SetUp skipped the test.
  std::optional<zarvo::testing::PgTestServer> server_;
  // Filled only after the server is known. The tests reach the mount's schema, connection string
  // and table through it.
  std::optional<zarvo::testing::MountedSubtree> mount_;
};

// A socket bound to a free port on 127.0.0.1, listening or closed again:
// its descriptor (-1 once closed) and port.
std::pair<int, int> LoopbackSocket(bool listening) {
  // Binding with the zeroed port 0 lets the kernel choose a free port, and getsockname reads the
  // choice back.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  if (listening) {
    // With a backlog of 4 the kernel completes TCP handshakes without anyone calling accept, so a
    // client connects and then hears nothing.
    EXPECT_EQ(::listen(fd, 4), 0);
  } else {
    ::close(fd);
    fd = -1;
  }
  // The port is converted back to host byte order for use in connection strings.
  return {fd, ntohs(address.sin_port)};
}

// Returns the status instead of asserting success, so the tests can expect the open of the mount
// point to fail with a given code. With a fresh hive, this open is the first call that reaches the
// server.
LSTATUS OpenMountPoint(Key& key, REGSAM access = KEY_ALL_ACCESS) {
  return RegOpenKeyExW(HKEY_CURRENT_USER, kMountPoint, 0, access, key.put());
}

TEST_F(RegistryMount, TheFirstCallMakesTheStoreWithItsFormatMarker) {
  Key fleet = OpenKeyW(HKEY_CURRENT_USER, kMountPoint);
  Key child = CreateKeyW(fleet.get(), u"Connections\\A");
  ASSERT_EQ(SetString(child.get(), u"Name", u"value"), ERROR_SUCCESS);
  // One marker row with format name, version 1, and a channel made only of lowercase letters,
  // digits and underscores; the last column prints as 't' when the pattern matches.
  EXPECT_EQ(Query("SELECT name, version, channel ~ '^[a-z0-9_]+$' FROM registry_format"), "zarvo-registry|1|t\n");
  // Names as UTF-16 code units, the folded form beside the original.
  EXPECT_EQ(Query("SELECT encode(name, 'escape'), encode(folded, 'escape') FROM keys WHERE id > 1 ORDER BY id"),
            "C\\000o\\000n\\000n\\000e\\000c\\000t\\000i\\000o\\000n\\000s\\000|"
            "c\\000o\\000n\\000n\\000e\\000c\\000t\\000i\\000o\\000n\\000s\\000\n"
            "A\\000|a\\000\n");
  // Looking up "NAME" finds the value written as "Name": names are matched without regard to case.
  EXPECT_EQ(GetString(child.get(), u"NAME"), u"value");
}

// The URI percent-encodes the options: %20 is a space and %3D is '=', so the server receives "-c
// search_path=<schema>" and writes land in the mount's schema.
TEST_F(RegistryMount, AMountMayNameItsServerByUri) {
  Remount("postgresql://" + server_->user + "@" + server_->host + ":" + server_->port + "/" + server_->database +
          "?connect_timeout=5&options=-c%20search_path%3D" + mount_->schema());
  Key fleet = OpenKeyW(HKEY_CURRENT_USER, kMountPoint);
  ASSERT_EQ(SetString(fleet.get(), u"v", u"by uri"), ERROR_SUCCESS);
  // One row in vals shows the write reached this schema through the URI.
  EXPECT_EQ(Query("SELECT count(*) FROM vals"), "1\n");
}

// Four processes open the mount point at once. Each of them may find no store and set about making
// one.
TEST_F(RegistryMount, MachinesMakingTheStoreAtOnceMakeOne) {
  constexpr int kMachines = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kMachines; ++i) {
    pid_t pid = zarvo::testing::ForkWhenOtherThreadsSleep();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Key fleet;
      // _exit leaves the child without running atexit handlers or static destructors, so the child
      // does not run the test framework's own exit work. Exit status 0 means the open succeeded.
      _exit(OpenMountPoint(fleet) == ERROR_SUCCESS ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Every child is reaped, and each must have exited with status 0.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Exactly one marker row at version 1, and exactly one key (the mount point): the concurrent
  // creations produced a single store.
  EXPECT_EQ(Query("SELECT count(*), min(version) FROM registry_format"), "1|1\n");
  // Only the mount point's row: no child added a second root.
  EXPECT_EQ(Query("SELECT count(*) FROM keys"), "1\n");
}

TEST_F(RegistryMount, AStoreOfAnotherKindIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* what;
    const char* setup;    // run on the empty schema (after the store was made, when make_store)
    bool make_store;
    const char* because;  // in the failure text
  } cases[] = {
      {"another format", "CREATE TABLE registry_format(name text, version int, channel text);"
                         " INSERT INTO registry_format VALUES ('other-app', 1, 'zarvo_x')", false, "another format"},
      {"a newer version", "UPDATE registry_format SET version = version + 1", true, "newer"},
      {"our names without the marker", "CREATE TABLE keys(id int); INSERT INTO keys VALUES (7)", false,
       "no format marker"},
      {"a marker with two rows", "INSERT INTO registry_format SELECT * FROM registry_format", true, "2 rows"},
      {"a marker of other columns", "CREATE TABLE registry_format(a int); INSERT INTO registry_format VALUES (1)",
       false, "another format"},
      {"a version that is no number",
       "CREATE TABLE registry_format(name text, version text, channel text);"
       " INSERT INTO registry_format VALUES ('zarvo-registry', 'one', 'zarvo_x')",
       false, "version"},
      {"a version out of range",
       "CREATE TABLE registry_format(name text, version text, channel text);"
       " INSERT INTO registry_format VALUES ('zarvo-registry', '99999999999999999999', 'zarvo_x')",
       false, "version"},
      {"a negative version", "UPDATE registry_format SET version = -1", true, "version"},
  };
  // Counts rounds, so that the connection strings read round0, round1, and so on, each one
  // distinct.
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // CASCADE also drops the sequences and functions a previous round's store left behind, so each
    // round starts from an empty schema.
    mount_->Execute("DROP SCHEMA " + mount_->schema() + " CASCADE; CREATE SCHEMA " + mount_->schema());
    // A connection string of its own per round: a hive that has not looked yet.
    Remount(mount_->Connection() + " application_name=round" + std::to_string(round++));
    if (c.make_store) {
      // The store is made in a child process, so this process's hive first looks at it only after
      // the setup below has damaged it.
      zarvo::testing::InChildProcess([] {
        Key fleet;
        return OpenMountPoint(fleet) == ERROR_SUCCESS;
      });
    }
    mount_->Execute(c.setup);
    // The snapshot is taken after the damage, so the final comparison shows that refusing the
    // store writes nothing: no creation, no upgrade, no repair.
    std::string before = DumpSchema();
    Key fleet;
    // ERROR_BADDB is the one code expected for every kind of foreign or unreadable store.
    EXPECT_EQ(OpenMountPoint(fleet), ERROR_BADDB);
    EXPECT_NE(LastFailureText().find(c.because), std::string::npos) << LastFailureText();
    EXPECT_NE(LastFailureText().find("registry mount HKEY_CURRENT_USER\\Software\\Fleet: "), std::string::npos);
    EXPECT_EQ(DumpSchema(), before);
  }
}

// The child makes the store and Kept\v. Setting version 0 afterwards makes it look older than the
// current format, 1.
TEST_F(RegistryMount, AnOlderStoreIsUpgradedInPlace) {
  zarvo::testing::InChildProcess([] {
    Key fleet;
    if (OpenMountPoint(fleet) != ERROR_SUCCESS) return false;
    Key kept = CreateKeyW(fleet.get(), u"Kept");
    return SetString(kept.get(), u"v", u"still here") == ERROR_SUCCESS;
  });
  mount_->Execute("UPDATE registry_format SET version = 0");
  // This process opens the store only after it has been marked older; the read succeeds and the
  // data is still there.
  Key kept = OpenKeyW(HKEY_CURRENT_USER, u"Software\\Fleet\\Kept");
  EXPECT_EQ(GetString(kept.get(), u"v"), u"still here");
  // After the open the marker reads version 1 again: the upgrade happened on this open, and it
  // kept the rows.
  EXPECT_EQ(Query("SELECT name, version FROM registry_format"), "zarvo-registry|1\n");
}

TEST_F(RegistryMount, ARoleThatMayNotMakeTheStoreFindsNone) {
  // The reader role comes from the environment and may be absent.
  if (server_->reader.empty()) GTEST_SKIP() << "the test server has no read-only role";
  for (bool usage : {false, true}) {
    SCOPED_TRACE(usage ? "schema visible" : "schema hidden");
    // The second round grants USAGE on the schema, so the role can see the empty schema but still
    // cannot create anything in it.
    if (usage) mount_->Execute("GRANT USAGE ON SCHEMA " + mount_->schema() + " TO " + server_->reader);
    // The second round adds application_name, so its connection string differs from the first
    // round's and the hive is a new one.
    Remount(mount_->Connection(server_->reader) + (usage ? " application_name=usage" : ""));
    Key fleet;
    // Without the right to create the store, the mount point reads as missing rather than as a
    // failure.
    EXPECT_EQ(OpenMountPoint(fleet), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(LastFailureText().find("does not exist yet"), std::string::npos) << LastFailureText();
  }
  // Neither round left any relation or function behind.
  EXPECT_EQ(DumpSchema(), "");
}

TEST_F(RegistryMount, AReadOnlyRoleReadsAndIsRefusedEveryWrite) {
  if (server_->reader.empty()) GTEST_SKIP() << "the test server has no read-only role";
  {
    Key fleet = OpenKeyW(HKEY_CURRENT_USER, kMountPoint);
    Key leaf = CreateKeyW(fleet.get(), u"Defs\\One\\Leaf");
    Key one = OpenKeyW(fleet.get(), u"Defs\\One");
    ASSERT_EQ(SetString(one.get(), u"Name", u"first"), ERROR_SUCCESS);
  }
  // SELECT covers only the tables that exist at this point. The reader gets no other right.
  mount_->Execute("GRANT USAGE ON SCHEMA " + mount_->schema() + " TO " + server_->reader +
                  "; GRANT SELECT ON ALL TABLES IN SCHEMA " + mount_->schema() + " TO " + server_->reader);
  Remount(mount_->Connection(server_->reader));

  Key one = OpenKeyW(HKEY_CURRENT_USER, u"Software\\Fleet\\Defs\\One");
  EXPECT_EQ(GetString(one.get(), u"name"), u"first");
  // cch is the buffer capacity in characters on the way in, and the name's length without its
  // terminator on the way out.
  char16_t name[64];
  DWORD cch = 64;
  ASSERT_EQ(RegEnumKeyExW(one.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"Leaf");
  // Reset, because the previous call overwrote cch with the length of "Leaf".
  cch = 64;
  ASSERT_EQ(RegEnumValueW(one.get(), 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), u"Name");
  // Opening what exists needs no write.
  Key reopened;
  // RegCreateKeyExW on a key that already exists only opens it, so it is allowed under the
  // read-only role.
  EXPECT_EQ(RegCreateKeyExW(one.get(), u"Leaf", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, reopened.put(), nullptr),
            ERROR_SUCCESS);

  const std::pair<const char*, std::function<LSTATUS()>> writes[] = {
      {"create", [&] {
         Key made;
         return RegCreateKeyExW(one.get(), u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, made.put(), nullptr);
       }},
      {"set value", [&] { return SetString(one.get(), u"Name", u"changed"); }},
      {"add value", [&] { return SetString(one.get(), u"Other", u"x"); }},
      {"delete value", [&] { return RegDeleteValueW(one.get(), u"Name"); }},
      {"delete key", [&] { return RegDeleteKeyW(one.get(), u"Leaf"); }},
      {"delete tree", [&] { return RegDeleteTreeW(one.get(), nullptr); }},
      {"delete tree with key", [&] { return RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Fleet\\Defs"); }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    // Every kind of write, on a handle or by path, must be refused with access denied rather than
    // an I/O failure.
    EXPECT_EQ(write(), ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(GetString(one.get(), u"Name"), u"first");
  // Four keys: the mount point, Defs, One and Leaf. "New" was never made.
  EXPECT_EQ(Query("SELECT count(*) FROM keys"), "4\n");
}

TEST_F(RegistryMount, AWrongPasswordIsRefusedAndNeverPrinted) {
  // The wrong password contains the first four characters of the real one; the checks below look
  // for both the whole wrong password and the real one.
  const std::string wrong = "wrong-" + server_->password.substr(0, 4) + "-secret";
  std::filesystem::path file = registry_dir() / "wrong-pgpass";
  {
    std::ofstream out(file);
    // The line follows the pgpass format host:port:database:user:password, where '*' matches any
    // database.
    out << server_->host << ':' << server_->port << ":*:" << server_->user << ':' << wrong << '\n';
  }
  // libpq ignores a password file that group or others can read, so the file is limited to owner
  // read and write.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string previous = std::getenv("PGPASSFILE");
  setenv("PGPASSFILE", file.c_str(), 1);
  Key fleet;
  LSTATUS rc = OpenMountPoint(fleet);
  // The failure text is read before PGPASSFILE is restored, and the open is the only call made
  // while the file is in effect.
  std::string text = LastFailureText();
  setenv("PGPASSFILE", previous.c_str(), 1);
  EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
  EXPECT_NE(text.find("registry mount HKEY_CURRENT_USER\\Software\\Fleet: "), std::string::npos) << text;
  // The server's reason is passed through in the failure text.
  EXPECT_NE(text.find("password authentication failed"), std::string::npos) << text;
  EXPECT_EQ(text.find(wrong), std::string::npos) << text;
  EXPECT_EQ(text.find(server_->password), std::string::npos) << text;
}

TEST_F(RegistryMount, AnUnreachableServerFailsWithinTheConnectTimeout) {
  // A port nobody listens on (bound, then closed again), and one that takes
  // connections (the kernel's backlog) and never says a word.
  const int closed_port = LoopbackSocket(false).second;
  // mute stays open until the end of the test, so its port keeps completing handshakes throughout
  // both cases.
  const auto [mute, mute_port] = LoopbackSocket(true);
  struct Case {
    const char* what;
    std::string connection;
  } cases[] = {
      {"closed port", "host=127.0.0.1 port=" + std::to_string(closed_port) + " dbname=x user=y connect_timeout=2"},
      {"server that never answers", "host=127.0.0.1 port=" + std::to_string(mute_port) +
                                        " dbname=x user=y connect_timeout=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Remount(c.connection);
    auto start = std::chrono::steady_clock::now();
    Key fleet;
    // Both cases give an I/O failure, not a missing key or a refusal.
    EXPECT_EQ(OpenMountPoint(fleet), ERROR_REGISTRY_IO_FAILED);
    auto took = std::chrono::steady_clock::now() - start;
    // The bound is the connect_timeout of 2 s plus 3 s of slack.
    EXPECT_LT(took, std::chrono::seconds(2 + 3));
    std::string text = LastFailureText();
    // The failure text must be a single line starting with the mount's prefix.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("registry mount HKEY_CURRENT_USER\\Software\\Fleet: ")) << text;
  }
  ::close(mute);
}

// A PostgreSQL server of the test's own, to stop and start at will (never the
// shared one): trust login on 127.0.0.1, run as the postgres account when
// the test runs as root.
class PrivateServer {
 public:
  // All of the server's files live under dir/pg, inside the test's temporary directory.
  explicit PrivateServer(const std::filesystem::path& dir) : dir_(dir / "pg") {
    std::filesystem::create_directories(dir_);
    // PostgreSQL refuses to run as root, so as root every command runs through runuser as the
    // postgres account. Opening up the parent directory lets that account reach dir_.
    if (::getuid() == 0) {
      std::filesystem::permissions(dir, std::filesystem::perms::all, std::filesystem::perm_options::add);
      as_user_ = "runuser -u postgres -- ";
      Shell("chown postgres " + dir_.string());
    }
    // A port that was free a moment ago, chosen by binding and then closing.
    port_ = LoopbackSocket(false).second;
    // The cluster gets trust login, a postgres superuser and UTF-8, with initdb's output sent to
    // initdb.log. ok_ records only whether initdb exited with status 0.
    ok_ = Shell(as_user_ + kBin + "initdb -D " + dir_.string() + "/data -U postgres --auth=trust -E UTF8" +
                " --locale=C.UTF-8 >" + dir_.string() + "/initdb.log 2>&1");
  }
  ~PrivateServer() { Stop(); }

  bool ok() const { return ok_; }
  // No password is needed, because initdb set trust login. The 2 s connect timeout sets the bounds
  // the later tests check.
  std::string Connection() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=postgres connect_timeout=2";
  }
  bool Start() {
    // -w waits up to 60 s for the server to accept connections. The server listens only on
    // loopback at port_, and its Unix socket goes into dir_. fsync is off for speed. running_
    // takes the result, so Stop only stops a server that started.
    return running_ = Shell(as_user_ + kBin + "pg_ctl -D " + dir_.string() + "/data -l " + dir_.string() +
                            "/server.log -w -t 60 -o \"-c listen_addresses=127.0.0.1 -c port=" +
                            std::to_string(port_) + " -c unix_socket_directories='" + dir_.string() +
                            "' -c fsync=off\" start >/dev/null 2>&1");
  }
  // Stops (SIGSTOP) or resumes (SIGCONT) the server and its backends: a
  // machine that hangs while its kernel still takes packets.
  void Signal(int signal) const {
    // postmaster.pid starts with the postmaster's process id.
    std::ifstream pid_file(dir_ / "data" / "postmaster.pid");
    pid_t postmaster = 0;
    pid_file >> postmaster;
    // With no pid file, or an unreadable one, postmaster stays 0 and nothing is signalled. Stop
    // reaches this before any Start.
    if (postmaster <= 0) return;
    ::kill(postmaster, signal);
    // Backends are the postmaster's children. Each /proc/<pid>/stat begins with pid, name, state
    // and parent id. Entries that are not processes have no stat file, so the read fails for them
    // and they are passed over.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, name, state;
      pid_t parent = 0;
      // Every process whose parent id is the postmaster gets the same signal, so the backends are
      // frozen or resumed together with it.
      if (stat >> pid >> name >> state >> parent && parent == postmaster) ::kill(std::stoi(pid), signal);
    }
  }
  void Stop() {
    // Resumes first, so a frozen server is able to act on the shutdown.
    Signal(SIGCONT);
    // The fast mode ends open sessions instead of waiting for them, and -w waits until the server
    // is gone.
    if (running_) Shell(as_user_ + kBin + "pg_ctl -D " + dir_.string() + "/data -m fast -w stop >/dev/null 2>&1");
    running_ = false;
  }

 private:
  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
  // True only when the shell command exits with status 0.
  static bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

  std::filesystem::path dir_;
  std::string as_user_;
  int port_ = 0;
  bool ok_ = false;
  bool running_ = false;
};

// The mount served by a private server, with Software\Fleet\Defs holding
// v = "1".
class RegistryMountOnPrivateServer : public RegistryMount {
 protected:
  // Returns early when the base class skipped or failed, so no private server is started for a
  // test that will not run.
  void SetUp() override {
    RegistryMount::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_dir_.emplace();
    server.emplace(server_dir_->path());
    ASSERT_TRUE(server->ok());
    ASSERT_TRUE(server->Start());
    // The mount is pointed at the private server's postgres database.
    Remount(server->Connection());
    *defs.put() = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Fleet\\Defs").release();
    ASSERT_EQ(SetString(defs.get(), u"v", u"1"), ERROR_SUCCESS);
  }
  void TearDown() override {
    // Teardown mirrors SetUp: the handle is closed first, then the server is stopped and its
    // directory removed, and last the base fixture is torn down.
    RegCloseKey(defs.release());
    server.reset();
    server_dir_.reset();
    RegistryMount::TearDown();
  }

  std::optional<zarvo::testing::TempDir> server_dir_;
  std::optional<PrivateServer> server;
  Key defs;
};

TEST_F(RegistryMountOnPrivateServer, CallsFailFastWhileTheServerIsDownAndWorkOnceItIsBack) {

  // Three kinds of call: a read on a handle opened before the outage, a write on it, and a fresh
  // open by path.
  const std::pair<const char*, std::function<LSTATUS()>> calls[] = {
      {"read on an old handle", [&] {
         DWORD size = 0;
         return RegQueryValueExW(defs.get(), u"v", nullptr, nullptr, nullptr, &size);
       }},
      {"write on an old handle", [&] { return SetString(defs.get(), u"w", u"2"); }},
      {"open from the root", [&] {
         Key again;
         return RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Fleet\\Defs", 0, KEY_READ, again.put());
       }},
  };
  // Restarted between two calls: the next call finds the connection gone
  // before sending anything, and connects again.
  server->Stop();
  // The server has been stopped and started again between two calls. All three calls must still
  // succeed.
  ASSERT_TRUE(server->Start());
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_EQ(call(), ERROR_SUCCESS);
  }
  // The second cycle shows that a watch set after a reconnect is reported again on the next
  // outage.
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // A watch cannot tell what it missed while its server was away: it
    // reports a change, so that its owner looks.
    EventFd event;
    // The TRUE arguments watch the whole subtree and make the call return at once, with the event
    // signalled later.
    ASSERT_EQ(RegNotifyChangeKeyValue(defs.get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, event.handle(), TRUE),
              ERROR_SUCCESS);
    server->Stop();
    // The stop alone must fire the watch, with no write having been made.
    EXPECT_TRUE(event.Fired(std::chrono::seconds(10)));
    for (const auto& [what, call] : calls) {
      SCOPED_TRACE(what);
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(call(), ERROR_REGISTRY_IO_FAILED);
      // Each failed call must finish within 6 s, that is 3 s plus 3 s of slack.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3 + 3));
      std::string text = LastFailureText();
      EXPECT_TRUE(text.starts_with("registry mount HKEY_CURRENT_USER\\Software\\Fleet: ")) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    // Once the server is back, the same handles work again.
    ASSERT_TRUE(server->Start());
    for (const auto& [what, call] : calls) {
      SCOPED_TRACE(what);
      EXPECT_EQ(call(), ERROR_SUCCESS);
    }
    // The value written in SetUp survived both restarts.
    EXPECT_EQ(GetString(defs.get(), u"v"), u"1");
  }
}

// A server that stops answering (frozen, its kernel still taking packets)
// fails the call once the answer is overdue (six times the connect timeout),
// and the next call while it is frozen within the connect timeout; once it
// answers again, so do the calls.
TEST_F(RegistryMountOnPrivateServer, AFrozenServerFailsTheCallOnceTheAnswerIsOverdue) {
  // SIGSTOP freezes the postmaster and its backends while the kernel still accepts packets for
  // them.
  server->Signal(SIGSTOP);
  // The first write already has a connection, so it waits for an answer: 12 s is six times the
  // connect timeout of 2 s. The next write has to connect again and runs into the 2 s connect
  // timeout.
  const std::pair<const char*, std::chrono::seconds> waits[] = {
      {"no answer from the server within 12 s", std::chrono::seconds(12)},
      {"timeout expired while connecting", std::chrono::seconds(2)},
  };
  for (const auto& [why, bound] : waits) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SetString(defs.get(), u"v", u"2"), ERROR_REGISTRY_IO_FAILED);
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound is 100 ms under the limit, which shows the call waited out its full limit
    // rather than failing early.
    EXPECT_GE(took, bound - std::chrono::milliseconds(100));
    EXPECT_LT(took, bound + std::chrono::seconds(3));
    EXPECT_NE(LastFailureText().find(why), std::string::npos) << LastFailureText();
  }
  // Once the server is resumed, the write succeeds on the next call and can be read back.
  server->Signal(SIGCONT);
  EXPECT_EQ(SetString(defs.get(), u"v", u"3"), ERROR_SUCCESS);
  EXPECT_EQ(GetString(defs.get(), u"v"), u"3");
}

// A write that waits too long for another machine's write batch (one that
// keeps working, never idle long) is given up by the server before this
// machine stops waiting for it: the call fails, and the write is not made
// later behind its back.
TEST_F(RegistryMount, AWriteThatWaitsTooLongFailsAndIsNotMadeLater) {
  Remount(mount_->Connection() + " connect_timeout=2");  // statements bounded at 10 s
  // The comment on the Remount line gives the 10 s statement bound: the child's write below must
  // fail in [9, 12) s with "statement timeout".
  Key defs = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Fleet\\Defs");
  {
    zarvo::registry::WriteBatch batch;
    // This write inside the batch claims the store's writers' turn, which the child's write below
    // must wait for.
    ASSERT_EQ(SetString(defs.get(), u"batch", u"1"), ERROR_SUCCESS);
    pid_t waiter = zarvo::testing::ForkWhenOtherThreadsSleep();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
      Key key;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Fleet\\Defs", 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) {
        _exit(1);
      }
      auto start = std::chrono::steady_clock::now();
      // The child opens its own handle and writes outside any batch, so this write waits for the
      // parent's batch to finish.
      LSTATUS rc = SetString(key.get(), u"waiting", u"1");
      auto took = std::chrono::steady_clock::now() - start;
      _exit(rc == ERROR_REGISTRY_IO_FAILED && LastFailureText().find("statement timeout") != std::string::npos &&
                    took >= std::chrono::seconds(9) && took < std::chrono::seconds(12)
                ? 0
                : 1);
    }
    int status = 0;
    // While the child runs, the parent reads inside its batch once a second, so the batch is never
    // idle long enough to be ended. The read also shows the uncommitted value is visible to the
    // batch.
    while (waitpid(waiter, &status, WNOHANG) == 0) {
      EXPECT_EQ(GetString(defs.get(), u"batch"), u"1");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The batch is still alive after the child gave up, so its commit succeeds.
    ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  EXPECT_EQ(GetString(defs.get(), u"batch"), u"1");
  // "<missing>" is what the tests get from GetString for a value that is absent: the timed-out
  // write was not applied later.
  EXPECT_EQ(GetString(defs.get(), u"waiting"), u"<missing>");
}

// A machine that freezes (or drops off the network) inside a write batch
// holds the store's writers' turn only for a bounded time: the server ends
// its idle transaction, the other machines' writes go through, and the
// frozen batch keeps nothing.
TEST_F(RegistryMount, AMachineFrozenInsideABatchHoldsUpOtherWritersOnlyBriefly) {
  Remount(mount_->Connection() + " connect_timeout=2");  // statements bounded at 10 s
  Key defs = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Fleet\\Defs");
  // The pipe tells the parent that the child has written inside its batch.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t frozen = zarvo::testing::ForkWhenOtherThreadsSleep();
  ASSERT_GE(frozen, 0);
  if (frozen == 0) {
    Key key;
    zarvo::registry::WriteBatch batch;
    bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Fleet\\Defs", 0, KEY_ALL_ACCESS, key.put()) ==
                  ERROR_SUCCESS &&
              SetString(key.get(), u"frozen", u"1") == ERROR_SUCCESS;
    // One byte, 1 only when the open and the write in the batch both succeeded.
    char byte = ok ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) _exit(1);
    ::raise(SIGSTOP);
    _exit(0);
  }
  char byte = 0;
  // The read blocks until the child has written its byte, so the parent writes only after the
  // batch holds the turn.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(byte, 1);
  auto start = std::chrono::steady_clock::now();
  // The parent's write must get through within the 10 s statement bound once the server has ended
  // the frozen child's idle transaction.
  EXPECT_EQ(SetString(defs.get(), u"other", u"1"), ERROR_SUCCESS) << LastFailureText();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ::kill(frozen, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(frozen, &status, 0), frozen);
  EXPECT_EQ(GetString(defs.get(), u"other"), u"1");
  // The frozen child's value was never committed, so it is gone.
  EXPECT_EQ(GetString(defs.get(), u"frozen"), u"<missing>");
}

TEST_F(RegistryMount, TwoMachinesWritingIntoOneKeyLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kEach = 40;
  Key shared = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Fleet\\Shared");
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = zarvo::testing::ForkWhenOtherThreadsSleep();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        // Each name is "w", the writer's digit, "-", then 'A' + i%26 and 'a' + i/26. For example,
        // writer 1 with i = 27 gives "w1-Bb". With i < 40 every name is distinct.
        std::u16string name = u"w" + std::u16string(1, static_cast<char16_t>(u'0' + w)) + u"-" +
                              std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                              std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
        Key key;
        // Each iteration opens the shared key again, so every iteration makes a fresh open as well
        // as a value and a subkey.
        ok = ok && RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Fleet\\Shared", 0, KEY_ALL_ACCESS, key.put()) ==
                       ERROR_SUCCESS;
        ok = ok && SetString(key.get(), name.c_str(), name) == ERROR_SUCCESS;
        Key sub;
        ok = ok && RegCreateKeyExW(key.get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.put(),
                                   nullptr) == ERROR_SUCCESS;
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  DWORD subkeys = 0, values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(shared.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // 2 writers × 40 = 80 subkeys and 80 values: no write from either machine was lost.
  EXPECT_EQ(subkeys, static_cast<DWORD>(kWriters * kEach));
  EXPECT_EQ(values, static_cast<DWORD>(kWriters * kEach));
  // The set confirms the 80 enumerated value names are all different.
  std::set<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    DWORD cch = 64;
    LSTATUS rc = RegEnumValueW(shared.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    names.insert(std::u16string(name, cch));
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kWriters * kEach));
}

// Each index of a walk is one request to the server, whatever the walk's
// length: nothing is read ahead, nothing served from memory.
TEST_F(RegistryMount, AWalkByIndexCostsOneRoundTripPerIndex) {
  constexpr int kEntries = 30;
  Key list = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Fleet\\List");
  for (int i = 0; i < kEntries; ++i) {
    // Names are "v" followed by 'A' + i, so i = 29 gives "v^". They are all two characters long
    // and distinct.
    std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    ASSERT_EQ(SetString(list.get(), name.c_str(), u"x"), ERROR_SUCCESS);
  }
  std::uint64_t before = MountRoundTrips();
  DWORD i = 0;
  // The walk stops at the first ERROR_NO_MORE_ITEMS. Index i must yield the name built from 'A' +
  // i.
  for (;; ++i) {
    char16_t name[16];
    DWORD cch = 16;
    LSTATUS rc = RegEnumValueW(list.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(name[1], static_cast<char16_t>(u'A' + i));
  }
  EXPECT_EQ(i, static_cast<DWORD>(kEntries));
  // 30 indexes that succeed plus the one that reports no more items make 31 round trips.
  EXPECT_EQ(MountRoundTrips() - before, static_cast<std::uint64_t>(kEntries + 1));
}

// Each call on an open handle, successful or not, is one request to the
// server: the hive answers the checks the calls make first (does the key
// still exist, has it subkeys) in the same request.
TEST_F(RegistryMount, EveryCallOnAnOpenHandleIsOneRoundTrip) {
  Key fleet = OpenKeyW(HKEY_CURRENT_USER, kMountPoint);
  Key doomed = CreateKeyW(fleet.get(), u"Doomed");
  ASSERT_EQ(SetString(fleet.get(), u"v", u"1"), ERROR_SUCCESS);
  Key parent = CreateKeyW(fleet.get(), u"Parent\\Child");
  // Gone is deleted while its handle stays open. The cases below use that handle to reach a
  // deleted key.
  Key gone = CreateKeyW(fleet.get(), u"Gone");
  ASSERT_EQ(RegDeleteKeyW(fleet.get(), u"Gone"), ERROR_SUCCESS);
  struct Case {
    const char* call;
    std::function<LSTATUS()> make;
    LSTATUS expected;
  };
  // The lambdas capture raw handles. The Key objects in this scope outlive every case that uses
  // them.
  HKEY f = fleet.get();
  // The order of the cases matters: "v" is queried before it is deleted, and Doomed has no subkeys
  // when it deletes itself. A failing call must also cost exactly one round trip.
  const Case cases[] = {
      {"query value", [f] { return RegQueryValueExW(f, u"v", nullptr, nullptr, nullptr, nullptr); }, ERROR_SUCCESS},
      {"query info",
       [f] {
         DWORD subkeys = 0;
         return RegQueryInfoKeyW(f, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
       },
       ERROR_SUCCESS},
      {"query info of a deleted key",
       [g = gone.get()] {
         return RegQueryInfoKeyW(g, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
       },
       ERROR_KEY_DELETED},
      {"delete a missing value", [f] { return RegDeleteValueW(f, u"missing"); }, ERROR_FILE_NOT_FOUND},
      {"delete a value", [f] { return RegDeleteValueW(f, u"v"); }, ERROR_SUCCESS},
      {"delete a value of a deleted key", [g = gone.get()] { return RegDeleteValueW(g, u"v"); }, ERROR_KEY_DELETED},
      {"delete the tree below a key", [p = parent.get()] { return RegDeleteTreeW(p, nullptr); }, ERROR_SUCCESS},
      {"delete an emptied key itself", [d = doomed.get()] { return RegDeleteKeyW(d, u""); }, ERROR_SUCCESS},
      {"delete a deleted key", [g = gone.get()] { return RegDeleteKeyW(g, u""); }, ERROR_KEY_DELETED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    std::uint64_t before = MountRoundTrips();
    EXPECT_EQ(c.make(), c.expected);
    EXPECT_EQ(MountRoundTrips() - before, 1u);
  }
}

TEST_F(RegistryMount, AFailingCallInABatchUndoesOnlyItself) {
  Key fleet = OpenKeyW(HKEY_CURRENT_USER, kMountPoint);
  Key gone = CreateKeyW(fleet.get(), u"Gone");
  ASSERT_EQ(RegDeleteKeyW(fleet.get(), u"Gone"), ERROR_SUCCESS);
  // First round: the batch is destroyed without Commit. Second round: the batch is committed.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    {
      zarvo::registry::WriteBatch batch;
      Key made = CreateKeyW(fleet.get(), u"Made");
      ASSERT_EQ(SetString(made.get(), u"v", u"1"), ERROR_SUCCESS);
      // The failing write on the deleted key must leave the earlier write of the same batch in
      // place.
      EXPECT_EQ(SetString(gone.get(), u"v", u"1"), ERROR_KEY_DELETED);
      EXPECT_EQ(GetString(made.get(), u"v"), u"1");
      // Made's handle is closed before the batch ends.
      RegCloseKey(made.release());
      if (commit) {
        EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
      }
    }
    Key made;
    // An abandoned batch leaves no Made; a committed one keeps it despite the failed call inside
    // it.
    EXPECT_EQ(RegOpenKeyExW(fleet.get(), u"Made", 0, KEY_READ, made.put()),
              commit ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  }
}

// A batch whose connection is lost part way (the server ended the session)
// fails every later call of the batch and its commit, keeps nothing of what
// it wrote before, and the next call after the batch connects again.
TEST_F(RegistryMount, ABatchWhoseConnectionIsLostKeepsNothing) {
  // The application_name tag lets the admin query find this mount's server session.
  Remount(mount_->Connection() + " application_name=lost_batch");
  Key fleet = OpenKeyW(HKEY_CURRENT_USER, kMountPoint);
  {
    zarvo::registry::WriteBatch batch;
    ASSERT_EQ(SetString(fleet.get(), u"before", u"1"), ERROR_SUCCESS);
    // Exactly one session carries the tag, and it is terminated in the middle of the batch.
    ASSERT_EQ(Query("SELECT count(*) FROM (SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                    " WHERE application_name = 'lost_batch') t"),
              "1\n");
    EXPECT_EQ(SetString(fleet.get(), u"after", u"1"), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(batch.Commit(), ERROR_REGISTRY_IO_FAILED);
  }
  // Neither the write from before the loss nor the one after it is kept.
  EXPECT_EQ(GetString(fleet.get(), u"before"), u"<missing>");
  EXPECT_EQ(GetString(fleet.get(), u"after"), u"<missing>");
  // Outside the batch, the next call connects again, and only "later" remains in vals.
  EXPECT_EQ(SetString(fleet.get(), u"later", u"1"), ERROR_SUCCESS);
  EXPECT_EQ(Query("SELECT count(*) FROM vals"), "1\n");
}

// The server-side writers keep a hive file's rules: the depth limit, keys
// with subkeys refused, a subtree going with its key, and handles on a
// deleted key told so.
TEST_F(RegistryMount, TheServerSideWritersKeepTheHiveRules) {
  Key fleet = OpenKeyW(HKEY_CURRENT_USER, kMountPoint);
  Key branch = CreateKeyW(fleet.get(), u"Branch\\Twig\\Leaf");
  Key twig = OpenKeyW(fleet.get(), u"Branch\\Twig");
  ASSERT_EQ(SetString(twig.get(), u"v", u"1"), ERROR_SUCCESS);
  // Branch still has subkeys, so deleting it as a single key is refused.
  EXPECT_EQ(RegDeleteKeyW(fleet.get(), u"Branch"), ERROR_ACCESS_DENIED);
  // The mount point lies 2 levels below the root, as it would in a local
  // hive: 510 levels below it fit.
  std::u16string deep;
  // The mount point sits at level 2. 509 "d\" segments plus "d\d" would reach 511 levels below it
  // and are refused; plus "d" alone they reach 510 levels, 512 in all, which is accepted.
  for (int i = 0; i < 509; ++i) deep += u"d\\";
  Key refused;
  EXPECT_EQ(RegCreateKeyExW(fleet.get(), (deep + u"d\\d").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            refused.put(), nullptr),
            ERROR_INVALID_PARAMETER);
  Key deepest;
  EXPECT_EQ(RegCreateKeyExW(fleet.get(), (deep + u"d").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            deepest.put(), nullptr),
            ERROR_SUCCESS);
  // RegDeleteTreeW removes the 510-level chain in one call, and another call removes Branch with
  // its subkeys.
  EXPECT_EQ(RegDeleteTreeW(fleet.get(), u"d"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(fleet.get(), u"Branch"), ERROR_SUCCESS);
  // The twig handle was opened before the delete; writing and reading through it both report the
  // key as deleted.
  EXPECT_EQ(SetString(twig.get(), u"v", u"2"), ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(twig.get(), u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  // Only the mount point's key remains, and no value at all, since twig's value went with its key.
  EXPECT_EQ(Query("SELECT count(*) FROM keys"), "1\n");
  EXPECT_EQ(Query("SELECT count(*) FROM vals"), "0\n");
}

// Watches sleep on the store's own notification channel: writes to another
// store of the same database never wake them (no request is sent), writes
// to theirs from another machine do.
TEST_F(RegistryMount, AWatchWakesForItsOwnStoreOnly) {
  // A second store in the same database, in its own schema.
  const std::string other_schema = mount_->schema() + "_other";
  mount_->Execute("CREATE SCHEMA " + other_schema);
  std::string other_connection = mount_->Connection();
  // The first occurrence of the mount's schema name in the connection string is swapped for the
  // other schema.
  other_connection.replace(other_connection.find(mount_->schema()), mount_->schema().size(), other_schema);
  {
    // The mount table is rewritten with two mounts: Fleet on the mount's schema and Other on the
    // new schema.
    std::ofstream table(mount_->table_file(), std::ios::trunc);
    table << kMountPath << " = " << mount_->Connection() << "\n"
          << "HKEY_CURRENT_USER\\Software\\Other = " << other_connection << "\n";
  }
  Key watched = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Fleet\\Watched");
  Key other = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Other\\Watched");
  EventFd event;
  ASSERT_EQ(RegNotifyChangeKeyValue(watched.get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, event.handle(), TRUE),
            ERROR_SUCCESS);
  const auto write_in_child = [](const char16_t* path) {
    // Each write is made by a child process, as another machine would make it.
    zarvo::testing::InChildProcess([path] {
      Key key;
      return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS &&
             SetString(key.get(), u"v", u"changed") == ERROR_SUCCESS;
    });
  };
  std::uint64_t before = MountRoundTrips();
  write_in_child(u"Software\\Other\\Watched");
  // The write to the other store must neither fire the watch within 300 ms nor make this process
  // send any request.
  EXPECT_FALSE(event.Fired(std::chrono::milliseconds(300)));
  EXPECT_EQ(MountRoundTrips(), before);
  write_in_child(u"Software\\Fleet\\Watched");
  // A write to the watched store from another process fires the watch within 10 s.
  EXPECT_TRUE(event.Fired(std::chrono::seconds(10)));
  // The handles are closed before the other schema is dropped.
  RegCloseKey(watched.release());
  RegCloseKey(other.release());
  mount_->Execute("DROP SCHEMA " + other_schema + " CASCADE");
}

// A forked child inherits open handles but never the parent's server
// connection: it makes its own, and the parent's goes on working.
TEST_F(RegistryMount, AForkedChildConnectsAfreshAndLeavesTheParentsConnection) {
  Key defs = CreateKeyW(HKEY_CURRENT_USER, u"Software\\Fleet\\Defs");
  ASSERT_EQ(SetString(defs.get(), u"v", u"parent"), ERROR_SUCCESS);
  // std::exit runs atexit handlers and static destructors in the child; _exit runs neither. In
  // both cases the parent's connection must keep working.
  for (bool child_exits_normally : {false, true}) {
    SCOPED_TRACE(child_exits_normally ? "exit" : "_exit");
    pid_t pid = zarvo::testing::ForkWhenOtherThreadsSleep();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child uses the handle it inherited, both for the read and for the write.
      bool ok = GetString(defs.get(), u"v") == u"parent" && SetString(defs.get(), u"child", u"1") == ERROR_SUCCESS;
      if (child_exits_normally) std::exit(ok ? 0 : 1);
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::uint64_t before = MountRoundTrips();
    // The parent sees the child's write with a single request.
    EXPECT_EQ(GetString(defs.get(), u"child"), u"1");
    EXPECT_EQ(MountRoundTrips() - before, 1u);  // on the connection it had
  }
}

}  // namespace
