#include "ado/engine/session.h"

#include "command_text.h"
#include "drivers.h"

namespace zarvo::ado::engine {
namespace {

std::string SavepointName(int level) { return "zarvo_savepoint_" + std::to_string(level); }

EngineError NoTransaction(std::string_view provider) {
  return ProviderError(provider, "No transaction is active");
}

}  // namespace

bool IsGenericKey(std::string_view key) {
  return EqualsIgnoreCase(key, "Provider") || EqualsIgnoreCase(key, "Persist Security Info");
}

Result<int> Session::BeginTransaction() {
  Status status = level_ == 0 ? BeginOutermost() : RunControl("SAVEPOINT " + SavepointName(level_));
  if (!status) return status.error();
  return ++level_;
}

Status Session::CommitTransaction() {
  if (level_ == 0) return NoTransaction(provider_name());
  if (level_ == 1) {
    Status status = CommitOutermost();
    if (status || !OutermostStillOpen()) level_ = 0;
    return status;
  }
  Status status = RunControl("RELEASE SAVEPOINT " + SavepointName(level_ - 1));
  if (status) --level_;
  return status;
}

Status Session::RollbackTransaction() {
  if (level_ == 0) return NoTransaction(provider_name());
  if (level_ == 1) {
    Status status = RollbackOutermost();
    if (status || !OutermostStillOpen()) level_ = 0;
    return status;
  }
  std::string name = SavepointName(level_ - 1);
  Status status = RunControl("ROLLBACK TO SAVEPOINT " + name);
  if (!status) return status;
  status = RunControl("RELEASE SAVEPOINT " + name);
  if (status) --level_;
  return status;
}

Status Session::BeginOutermost() { return RunControl("BEGIN"); }
Status Session::CommitOutermost() { return RunControl("COMMIT"); }
Status Session::RollbackOutermost() { return RunControl("ROLLBACK"); }

Status Session::Reset() {
  level_ = 0;
  return Reconnect();
}

const Driver* FindDriver(std::string_view provider) {
  std::string_view name = provider;
  // "MSDASQL.1": the version suffix names the same provider.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot + 1 < name.size() &&
                                   name.find_first_not_of("0123456789", dot + 1) == std::string_view::npos)
    name = name.substr(0, dot);
  if (name.empty() || EqualsIgnoreCase(name, "SQLite")) return &SqliteDriver();
  if (EqualsIgnoreCase(name, "PostgreSQL")) return &PostgresDriver();
  if (EqualsIgnoreCase(name, "MSDASQL") || EqualsIgnoreCase(name, "ODBC")) return &OdbcDriver();
  return nullptr;
}

Result<std::unique_ptr<Session>> OpenSession(std::string_view connection_string, std::string_view user,
                                             std::string_view password) {
  auto parsed = ConnectionString::Parse(connection_string);
  if (!parsed) return parsed.error();
  const ConnectionString& settings = parsed.value();
  std::string provider = settings.Get("Provider").value_or("");
  const Driver* driver = FindDriver(provider);
  if (driver == nullptr)
    return EngineError{0, "", "Unknown provider " + settings.ForMessage("Provider", provider) +
                                  ": use SQLite, PostgreSQL, MSDASQL or ODBC"};
  // The drivers hand the password to their engine as a parameter of its own
  // and quote the string's keys and values only through ForMessage, so no
  // message carries the password. Messages are not searched for the
  // password's text: that garbles them ("Postgr***SQL" for the password "e")
  // and tells which text the password is.
  return driver->Open(settings, user, password);
}

}  // namespace zarvo::ado::engine
