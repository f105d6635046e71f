#include "pg_connection.h"

#include <arpa/inet.h>
#include <endian.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/win_error.h"
#include "reg_error.h"
#include "registry/mount_statistics.h"

namespace zarvo::registry {

namespace {

std::atomic<std::uint64_t> g_round_trips{0};

void CountRoundTrip() { g_round_trips.fetch_add(1, std::memory_order_relaxed); }

// Applied unless the mount's connection says otherwise: a server that is
// down, or a peer that vanished, is noticed in seconds instead of hanging a
// registry call. A request the peer has not acknowledged within 5 s fails
// (tcp_user_timeout, in ms); an idle connection is probed after 5 s, every
// 2 s, and given up after 3 probes unanswered.
struct DefaultSetting {
  const char* keyword;
  const char* value;
};
constexpr DefaultSetting kDefaults[] = {
    {"connect_timeout", "5"},     {"keepalives", "1"},       {"keepalives_idle", "5"},
    {"keepalives_interval", "2"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "5000"},
    {"application_name", "zarvo-registry"},
};
constexpr int kDefaultTimeoutSeconds = 5;
// A request's answer is awaited this many times the connect timeout (30 s by
// default): long enough for a server that is busy, or waiting for another
// machine's write batch, short enough that a frozen one fails the call. A
// server that is not frozen gives up on the statement itself a little
// earlier (statement_timeout_seconds), so that a call reported as failed
// has not run.
constexpr int kAnswerTimeoutPerConnectTimeout = 6;
constexpr int kStatementTimeoutPerConnectTimeout = 5;
// A batch's transaction left idle longer than this many times the connect
// timeout (20 s by default) belongs to a machine that stopped talking: ended
// before a write waiting behind it would give up.
constexpr int kIdleInTransactionPerConnectTimeout = 4;

bool Succeeded(const PgResult& result) {
  ExecStatusType status = PQresultStatus(result.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

void AppendInt32(std::string& out, std::int32_t value) {
  std::uint32_t net = htonl(static_cast<std::uint32_t>(value));
  out.append(reinterpret_cast<const char*>(&net), sizeof net);
}

constexpr Oid kByteaOid = 17;

int TimeoutSeconds(PGconn* conn) {
  int seconds = kDefaultTimeoutSeconds;
  PQconninfoOption* options = PQconninfo(conn);
  for (PQconninfoOption* o = options; o && o->keyword; ++o) {
    if (std::string_view(o->keyword) == "connect_timeout" && o->val && *o->val) seconds = std::atoi(o->val);
  }
  PQconninfoFree(options);
  // As libpq: zero waits forever, and less than two seconds is two.
  return seconds <= 0 ? -1 : std::max(seconds, 2);
}

// The SQLSTATE in a verbose connection failure ("FATAL:  28P01: ..."), or "".
std::string ConnectFailureState(std::string_view message) {
  std::size_t at = message.find("FATAL:  ");
  if (at == std::string_view::npos) return {};
  std::string_view rest = message.substr(at + 8);
  if (rest.size() < 7 || rest[5] != ':') return {};
  return std::string(rest.substr(0, 5));
}

// The message as people read it: its first line, without the SQLSTATE that
// verbose mode put in.
std::string ConnectFailureText(std::string_view message) {
  std::string line = FirstLine(message);
  std::size_t at = line.find("FATAL:  ");
  if (at != std::string::npos && line.size() >= at + 15 && line[at + 13] == ':') line.erase(at + 8, 7);
  return line;
}

}  // namespace

std::uint64_t MountRoundTrips() { return g_round_trips.load(std::memory_order_relaxed); }

std::string FirstLine(std::string_view message) {
  std::string line(message.substr(0, message.find('\n')));
  for (std::string_view prefix : {"ERROR:  ", "FATAL:  "}) {
    if (line.starts_with(prefix)) line.erase(0, prefix.size());
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line.empty() ? "the server did not say why" : line;
}

LONG CodeForSqlState(std::string_view state) {
  if (state == "ZR001" || state == "23503") return ERROR_KEY_DELETED;
  if (state == "ZR002" || state == "42501" || state == "25006" || state.starts_with("28")) return ERROR_ACCESS_DENIED;
  if (state == "ZR003") return ERROR_INVALID_PARAMETER;
  return ERROR_REGISTRY_IO_FAILED;
}

std::int64_t PgResult::Int64(int row, int column) const {
  const char* cell = PQgetvalue(result_.get(), row, column);
  int length = PQgetlength(result_.get(), row, column);
  std::uint64_t value = 0;
  for (int i = 0; i < length; ++i) value = (value << 8) | static_cast<std::uint8_t>(cell[i]);
  // Narrower integers are sign-extended.
  if (length > 0 && length < 8 && (static_cast<std::uint8_t>(cell[0]) & 0x80)) {
    value |= ~std::uint64_t{0} << (8 * length);
  }
  return static_cast<std::int64_t>(value);
}

bool PgResult::Bool(int row, int column) const { return PQgetvalue(result_.get(), row, column)[0] != 0; }

std::span<const std::uint8_t> PgResult::Bytes(int row, int column) const {
  return {reinterpret_cast<const std::uint8_t*>(PQgetvalue(result_.get(), row, column)),
          static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

std::string PgResult::Text(int row, int column) const {
  return {PQgetvalue(result_.get(), row, column), static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
}

PgParams& PgParams::Add(std::string bytes) {
  lengths_.push_back(static_cast<int>(bytes.size()));
  formats_.push_back(1);
  buffers_.push_back(std::move(bytes));
  return *this;
}

PgParams& PgParams::Int64(std::int64_t value) {
  std::uint64_t net = htobe64(static_cast<std::uint64_t>(value));
  return Add(std::string(reinterpret_cast<const char*>(&net), sizeof net));
}

PgParams& PgParams::Int32(std::int32_t value) {
  std::string bytes;
  AppendInt32(bytes, value);
  return Add(std::move(bytes));
}

PgParams& PgParams::Bool(bool value) { return Add(std::string(1, value ? '\1' : '\0')); }

PgParams& PgParams::Bytes(std::span<const std::uint8_t> value) {
  return Add(std::string(reinterpret_cast<const char*>(value.data()), value.size()));
}

PgParams& PgParams::ByteaArray(const std::vector<std::span<const std::uint8_t>>& elements) {
  // The binary array form: dimensions, null flag, element type, then per
  // dimension its length and lower bound, then each element with its length.
  std::string out;
  AppendInt32(out, elements.empty() ? 0 : 1);
  AppendInt32(out, 0);
  AppendInt32(out, static_cast<std::int32_t>(kByteaOid));
  if (!elements.empty()) {
    AppendInt32(out, static_cast<std::int32_t>(elements.size()));
    AppendInt32(out, 1);
  }
  for (auto element : elements) {
    AppendInt32(out, static_cast<std::int32_t>(element.size()));
    out.append(reinterpret_cast<const char*>(element.data()), element.size());
  }
  return Add(std::move(out));
}

const char* const* PgParams::values() const {
  values_.clear();
  for (auto& buffer : buffers_) values_.push_back(buffer.data());
  return values_.data();
}

PgConnection::PgConnection(const std::string& conninfo, std::string label)
    : label_(std::move(label)), owner_(::getpid()) {
  Start(conninfo);
  if (!WaitUntilConnected()) {
    conn_.reset();
    FailWith(ERROR_REGISTRY_IO_FAILED, "timeout expired while connecting");
  }
  if (PQstatus(conn_.get()) == CONNECTION_OK) {
    PQsetErrorVerbosity(conn_.get(), PQERRORS_DEFAULT);
    // Requests are sent without blocking and their answers awaited with a
    // bound (Request), so that a server that stopped answering cannot
    // hold a registry call for ever.
    PQsetnonblocking(conn_.get(), 1);
    int connect_timeout = TimeoutSeconds(conn_.get());
    if (connect_timeout > 0) {
      answer_timeout_seconds_ = kAnswerTimeoutPerConnectTimeout * connect_timeout;
      statement_timeout_seconds_ = kStatementTimeoutPerConnectTimeout * connect_timeout;
      idle_in_transaction_timeout_seconds_ = kIdleInTransactionPerConnectTimeout * connect_timeout;
    }
    return;
  }
  std::string message = PQerrorMessage(conn_.get());
  bool refused_login = PQconnectionNeedsPassword(conn_.get()) || ConnectFailureState(message).starts_with("28");
  conn_.reset();
  FailWith(refused_login ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED, ConnectFailureText(message));
}

void PgConnection::Start(const std::string& conninfo) {
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& setting : kDefaults) {
    keywords.push_back(setting.keyword);
    values.push_back(setting.value);
  }
  // The mount's own settings come last, and so win.
  keywords.push_back("dbname");
  values.push_back(conninfo.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  CountRoundTrip();
  conn_.reset(PQconnectStartParams(keywords.data(), values.data(), 1));
  if (!conn_) FailWith(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
  // The registry never prints. What the server says while we are idle is a
  // farewell when it is FATAL (shutdown, restart, a terminated session): the
  // connection is as good as gone.
  PQsetNoticeReceiver(
      conn_.get(),
      [](void* self, const PGresult* notice) {
        const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity && std::string_view(severity) == "FATAL") static_cast<PgConnection*>(self)->farewell_ = true;
      },
      this);
  // Verbose: the server's refusal then carries its SQLSTATE, which tells a
  // refused login from other failures in any language.
  PQsetErrorVerbosity(conn_.get(), PQERRORS_VERBOSE);
}

bool PgConnection::WaitUntilConnected() {
  const int timeout = TimeoutSeconds(conn_.get());
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  int socket = -1;
  auto deadline = std::chrono::steady_clock::now();
  while (PQstatus(conn_.get()) != CONNECTION_BAD && polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
    // Each address tried gets the whole timeout, as libpq gives it.
    if (PQsocket(conn_.get()) != socket) {
      socket = PQsocket(conn_.get());
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    }
    pollfd fd{socket, static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int wait_ms = -1;
    if (timeout > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    int ready = ::poll(&fd, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    polling = PQconnectPoll(conn_.get());
  }
  return true;
}

PgConnection::~PgConnection() {
  if (!conn_ || ::getpid() == owner_) return;  // conn_ finishes itself
  PGconn* parents = conn_.release();
  if (PQsocket(parents) >= 0) ::close(PQsocket(parents));
  // Kept, never freed, where a leak checker sees it is meant to stay.
  static auto* parents_connections = new std::vector<PGconn*>();
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  parents_connections->push_back(parents);
}

bool PgConnection::Usable() {
  if (!conn_ || unanswered_ || ::getpid() != owner_ || PQstatus(conn_.get()) != CONNECTION_OK) return false;
  pollfd fd{PQsocket(conn_.get()), POLLIN, 0};
  if (::poll(&fd, 1, 0) > 0) {
    // Idle, the server has nothing to say but a farewell or the end of the
    // stream.
    if (!PQconsumeInput(conn_.get())) return false;
    while (PGnotify* notice = PQnotifies(conn_.get())) PQfreemem(notice);
  }
  return !farewell_ && PQstatus(conn_.get()) == CONNECTION_OK && PQtransactionStatus(conn_.get()) != PQTRANS_UNKNOWN;
}

PgResult PgConnection::Exec(const std::string& sql) {
  PgResult result = Request([&] { return PQsendQuery(conn_.get(), sql.c_str()); });
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) Check(result, PGRES_TUPLES_OK);
  return result;
}

void PgConnection::ExecQuietly(const char* sql) noexcept {
  if (Usable()) Request([&] { return PQsendQuery(conn_.get(), sql); });
}

PgResult PgConnection::ExecPrepared(const char* name, const PgParams& params) {
  PgResult result = Request([&] {
    return PQsendQueryPrepared(conn_.get(), name, params.count(), params.values(), params.lengths(), params.formats(),
                               1);
  });
  Check(result, PGRES_TUPLES_OK);
  return result;
}

PgResult PgConnection::Request(const std::function<int()>& send) {
  CountRoundTrip();
  if (!send()) return PgResult(nullptr);
  auto deadline = answer_timeout_seconds_ > 0
                      ? std::chrono::steady_clock::now() + std::chrono::seconds(answer_timeout_seconds_)
                      : std::chrono::steady_clock::time_point::max();
  // What the nonblocking send left in libpq's buffer goes out first.
  for (int left = PQflush(conn_.get()); left != 0; left = PQflush(conn_.get())) {
    if (left < 0) return PgResult(nullptr);
    if (!WaitFor(POLLIN | POLLOUT, deadline)) return Unanswered();
    if (!PQconsumeInput(conn_.get())) return PgResult(nullptr);
  }
  // As PQexec answers: the first failure, else the last result.
  PgResult kept(nullptr);
  while (true) {
    while (PQisBusy(conn_.get())) {
      if (!WaitFor(POLLIN, deadline)) return Unanswered();
      if (!PQconsumeInput(conn_.get())) break;
    }
    PgResult next(PQgetResult(conn_.get()));
    if (!next.get()) break;
    if (!kept.get() || Succeeded(kept)) kept = std::move(next);
  }
  return kept;
}

bool PgConnection::WaitFor(short events, std::chrono::steady_clock::time_point deadline) const {
  while (true) {
    int wait_ms = -1;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    pollfd fd{PQsocket(conn_.get()), events, 0};
    int ready = ::poll(&fd, 1, wait_ms);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let libpq find out what is wrong
  }
}

PgResult PgConnection::Unanswered() {
  // The request may still be running, or even commit, when the server wakes:
  // the connection is dropped, never used again.
  unanswered_ = true;
  return PgResult(nullptr);
}

void PgConnection::Check(const PgResult& result, ExecStatusType expected) const {
  if (result.get() && PQresultStatus(result.get()) == expected) return;
  if (unanswered_) {
    FailWith(ERROR_REGISTRY_IO_FAILED,
             "no answer from the server within " + std::to_string(answer_timeout_seconds_) + " s");
  }
  if (!result.get() || PQstatus(conn_.get()) == CONNECTION_BAD) {
    FailWith(ERROR_REGISTRY_IO_FAILED, PQerrorMessage(conn_.get()));
  }
  const char* state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
  FailForServerError(state ? state : "", PQresultErrorMessage(result.get()));
}

void PgConnection::FailForServerError(std::string_view state, std::string_view message) const {
  LONG code = CodeForSqlState(state);
  // The registry's own refusals are told fully by their code.
  if (state.starts_with("ZR") || state == "23503") Fail(code);
  FailWith(code, message);
}

void PgConnection::FailWith(LONG code, std::string_view why) const {
  FailExplained(code, "registry mount " + label_ + ": " + FirstLine(why));
}

}  // namespace zarvo::registry
