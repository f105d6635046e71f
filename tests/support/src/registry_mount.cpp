#include "support/registry_mount.h"

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace zarvo::testing {

namespace {

std::optional<std::string> Remember(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Unique per process and object: tests of several processes share the server.
std::string FreshSchemaName() {
  static std::atomic<int> counter{0};
  return "zt_mount_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// A libpq password file line field: ':' and '\' escaped.
std::string PassField(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

struct ConnectionCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};

}  // namespace

MountedSubtree::MountedSubtree(const PgTestServer& server, std::string key_path, const std::filesystem::path& dir)
    : server_(server),
      key_path_(std::move(key_path)),
      schema_(FreshSchemaName()),
      table_file_(dir / "registry-mounts.conf"),
      password_file_(dir / "pgpass"),
      previous_table_(Remember("ZARVO_REGISTRY_MOUNTS")),
      previous_password_file_(Remember("PGPASSFILE")) {
  {
    std::ofstream pass(password_file_);
    pass << PassField(server_.host) << ':' << server_.port << ":*:" << PassField(server_.user) << ':'
         << PassField(server_.password) << '\n';
    if (!server_.reader.empty()) {
      pass << PassField(server_.host) << ':' << server_.port << ":*:" << PassField(server_.reader) << ':'
           << PassField(server_.reader_password) << '\n';
    }
  }
  // libpq ignores a password file that others may read.
  ::chmod(password_file_.c_str(), 0600);
  setenv("PGPASSFILE", password_file_.c_str(), 1);
  Execute("CREATE SCHEMA " + schema_);
  WriteTable(Connection());
  setenv("ZARVO_REGISTRY_MOUNTS", table_file_.c_str(), 1);
}

MountedSubtree::~MountedSubtree() {
  try {
    Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  } catch (const std::exception&) {
    // The server may be the one a fault test stopped; the schema dies with it.
  }
  Restore("ZARVO_REGISTRY_MOUNTS", previous_table_);
  Restore("PGPASSFILE", previous_password_file_);
}

std::string MountedSubtree::Connection(const std::string& user) const {
  return "host=" + server_.host + " port=" + server_.port + " dbname=" + server_.database +
         " user=" + (user.empty() ? server_.user : user) + " options='-c search_path=" + schema_ +
         "' connect_timeout=5";
}

void MountedSubtree::WriteTable(const std::string& connection) const {
  std::ofstream table(table_file_, std::ios::trunc);
  table << "# written by the test\n" << key_path_ << " = " << connection << '\n';
}

void MountedSubtree::Execute(const std::string& sql) const {
  std::string conninfo = "host=" + server_.host + " port=" + server_.port + " dbname=" + server_.database +
                         " user=" + server_.user + " password='" + server_.password + "' connect_timeout=5";
  std::unique_ptr<PGconn, ConnectionCloser> conn(PQconnectdb(conninfo.c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
  // Quiet: dropping a schema at the end lists every object it takes along.
  std::string full = "SET client_min_messages TO warning; SET search_path TO " + schema_ + "; " + sql;
  PGresult* result = PQexec(conn.get(), full.c_str());
  ExecStatusType status = PQresultStatus(result);
  std::string message = PQresultErrorMessage(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(message);
}

}  // namespace zarvo::testing
