// What a database engine answers: a value, or the engine's own error.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zarvo::ado::engine {

// One failure as the engine reported it. The component layer converts it to
// its own error once, at its surface; nothing here knows about HRESULTs.
// A message never contains a password (drivers scrub it before answering).
struct EngineError {
  int native_code = 0;    // the engine's own code (SQLite result code, ODBC native error, 0 for libpq)
  std::string sqlstate;   // five-character SQLSTATE when the engine gives one, else empty
  std::string message;    // the engine's text, prefixed with the provider name
};

// Either a T or an EngineError. Marked [[nodiscard]]: dropping a failure on
// the floor is the one mistake a caller of a driver must not be able to make.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(EngineError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // REQUIRES: !ok().
  const EngineError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, EngineError> state_;
};

struct Done {};
using Status = Result<Done>;

inline Status Ok() { return Done{}; }

}  // namespace zarvo::ado::engine
