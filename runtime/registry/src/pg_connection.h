// A small RAII layer over libpq for the mounted hives: one connection, its
// results, binary parameters, and the one conversion of libpq's failures into
// RegError (with a failure text naming the mount).
//
// Every request sent to a server is counted (registry/mount_statistics.h).
// Not thread-safe: the owner serialises its calls.
#pragma once

#include <libpq-fe.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

namespace zarvo::registry {

// The platform's code for a server error with SQLSTATE `state`:
// ZR001 (our "key deleted") and 23503 (a foreign key to a key that is gone)
// ERROR_KEY_DELETED; ZR002, 42501 (insufficient privilege), 25006 (a
// read-only server, such as a replica) and the 28xxx class
// ERROR_ACCESS_DENIED; ZR003 (too deep) ERROR_INVALID_PARAMETER; anything
// else ERROR_REGISTRY_IO_FAILED.
LONG CodeForSqlState(std::string_view state);

// One query result; owns the PGresult. Cells are read in binary form.
class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result) {}
  PGresult* get() const { return result_.get(); }
  int rows() const { return PQntuples(result_.get()); }
  bool IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  // bigint / integer / boolean cells (REQUIRES: not null, of that type).
  std::int64_t Int64(int row, int column) const;
  bool Bool(int row, int column) const;
  std::span<const std::uint8_t> Bytes(int row, int column) const;
  std::string Text(int row, int column) const;

 private:
  struct Clear {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  std::unique_ptr<PGresult, Clear> result_;
};

// Parameters of one prepared statement, in binary form; the types are the
// statement's declared ones.
class PgParams {
 public:
  PgParams& Int64(std::int64_t value);
  PgParams& Int32(std::int32_t value);
  PgParams& Bool(bool value);
  PgParams& Bytes(std::span<const std::uint8_t> value);
  // A one-dimensional bytea[] (no nulls).
  PgParams& ByteaArray(const std::vector<std::span<const std::uint8_t>>& elements);

  int count() const { return static_cast<int>(buffers_.size()); }
  const char* const* values() const;
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  PgParams& Add(std::string bytes);
  std::vector<std::string> buffers_;
  mutable std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

class PgConnection {
 public:
  // Connects to `conninfo` (libpq keywords or a URI), adding
  // connect_timeout=5, TCP keepalives, tcp_user_timeout and
  // application_name=zarvo-registry where it sets none of them. Waits at
  // most the connect timeout per attempt. `label` names the mount in failure
  // texts. Raises ERROR_ACCESS_DENIED when the server refuses the login
  // (wrong or missing password, no entry allowing it), else
  // ERROR_REGISTRY_IO_FAILED; the failure text is "<label>: <libpq's first
  // line>".
  PgConnection(const std::string& conninfo, std::string label);
  // Closes the connection, except in a forked child, where the connection is
  // the parent's (closing it there would end the parent's session): the
  // child only closes its copy of the socket.
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  const std::string& label() const { return label_; }
  // How long a statement may run on the server before it should give up on
  // it (SET statement_timeout), shorter than the client's wait for an
  // answer; 0 for no bound (the mount waits for ever to connect).
  int statement_timeout_seconds() const { return statement_timeout_seconds_; }
  // How long the server may leave a transaction of ours idle before it ends
  // the session (SET idle_in_transaction_session_timeout), shorter than the
  // statement timeout: a machine that froze or dropped off the network
  // inside a write batch holds the store's writers' turn no longer than
  // this, so that another machine's write waiting for it still succeeds; 0
  // for no bound.
  int idle_in_transaction_timeout_seconds() const { return idle_in_transaction_timeout_seconds_; }
  PGconn* get() const { return conn_.get(); }

  // False once the connection is known to be lost, or when it belongs to the
  // parent of this (forked) process. Reads what the server sent while we
  // were idle, without a round trip: a farewell or an end of stream (a
  // restart) makes it false; notifications are dropped.
  bool Usable();

  // Runs `sql` (one or more statements, text results: the last statement's
  // result is returned). Raises as Check does.
  PgResult Exec(const std::string& sql);
  // Runs `sql` when the connection is usable, ignoring any failure: for
  // clean-up (ROLLBACK) on paths that are already failing or must not fail.
  void ExecQuietly(const char* sql) noexcept;
  // Runs the prepared statement `name` with binary parameters and results.
  PgResult ExecPrepared(const char* name, const PgParams& params);

  // Raises a RegError for a failed `result`: the code its SQLSTATE maps to
  // (CodeForSqlState), or ERROR_REGISTRY_IO_FAILED when the connection was
  // lost; the failure text carries the server's first line.
  void Check(const PgResult& result, ExecStatusType expected) const;
  // Raises the RegError for a server error with SQLSTATE `state` (see
  // CodeForSqlState); a failure text with the message where the code does not
  // tell it all.
  [[noreturn]] void FailForServerError(std::string_view state, std::string_view message) const;
  // Raises `code` with the failure text "registry mount <label>: <first
  // line of why>".
  [[noreturn]] void FailWith(LONG code, std::string_view why) const;

 private:
  // Sends one request through `send` (a PQsend... call) and waits for its
  // answer, at most the answer timeout: the result (the first failed one of
  // several, else the last), or null when the request could not be sent, the
  // connection broke, or no answer came in time (the connection is then
  // unusable: the request may still run).
  PgResult Request(const std::function<int()>& send);
  // Waits until the socket is ready for `events`; false at the deadline.
  bool WaitFor(short events, std::chrono::steady_clock::time_point deadline) const;
  PgResult Unanswered();

  // Begins connecting to `conninfo` with our defaults and quiet notices.
  void Start(const std::string& conninfo);
  // Drives the connection attempt; false when an attempt saw no progress
  // within the connect timeout.
  bool WaitUntilConnected();

  struct Finish {
    void operator()(PGconn* c) const { PQfinish(c); }
  };
  std::unique_ptr<PGconn, Finish> conn_;
  std::string label_;
  pid_t owner_;
  bool farewell_ = false;    // the server said FATAL while we were idle
  bool unanswered_ = false;  // a request went unanswered in time
  int answer_timeout_seconds_ = 0;  // 0: wait for ever
  int statement_timeout_seconds_ = 0;
  int idle_in_transaction_timeout_seconds_ = 0;
};

// The first line of a libpq message, without the severity prefix.
std::string FirstLine(std::string_view message);

}  // namespace zarvo::registry
