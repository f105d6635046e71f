// The providers this library carries.
#pragma once

#include "ado/engine/session.h"

namespace zarvo::ado::engine {

const Driver& SqliteDriver();
const Driver& PostgresDriver();
const Driver& OdbcDriver();

// "SQLite: <text>" style messages.
inline EngineError ProviderError(std::string_view provider, std::string_view text, int code = 0,
                                 std::string sqlstate = {}) {
  return {code, std::move(sqlstate), std::string(provider) + ": " + std::string(text)};
}

// Keys every provider accepts and ignores: they describe how the platform
// treats the string, not the engine.
bool IsGenericKey(std::string_view key);

}  // namespace zarvo::ado::engine
