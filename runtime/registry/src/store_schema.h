// The layout of a mounted hive's store: tables and server-side functions in
// the connection's current schema (the first existing one on its
// search_path), and the format marker that tells them apart from anything
// else.
//
// Tables: registry_format (one row: format name "zarvo-registry", version,
// the store's notification channel, random per store so that two stores in
// one database never wake each other's watchers); keys (id, parent, name,
// folded name, last write as FILETIME, change stamps; the root has id 1 and no
// parent); vals (id, key, name, folded name, type, data); counter (one row,
// the stamp of the last write; its row lock serialises every writer of every
// machine). Names are stored as UTF-16 code units, as in a hive file.
//
// Functions: one per kind of write (registry_create, registry_set_value,
// registry_delete_value, registry_delete_key, registry_delete_tree), each one
// transaction's worth of work that takes the counter first, notifies the
// channel, and reports failure as a SQLSTATE in its `status` column instead of
// raising, so that a failing call inside a write batch undoes only itself;
// and the reads that need more than one statement (registry_find,
// registry_enum_key, registry_enum_value).
#pragma once

#include <string>

#include "pg_connection.h"

namespace zarvo::registry {

inline constexpr int kStoreFormatVersion = 1;
inline constexpr const char* kStoreFormatName = "zarvo-registry";

struct StoreSchema {
  std::string channel;  // the store's notification channel
};

// Finds the store in `conn`'s current schema; creates it when the schema
// holds none of its tables, or upgrades it step by step from an older
// version, under an advisory lock so that machines doing so at once are safe.
// Raises ERROR_BADDB, writing nothing, for a schema holding another format, a
// newer version, or tables with the store's names but no format marker;
// ERROR_FILE_NOT_FOUND when there is no store and the role may not make one
// (or no schema is on the search path). Failure texts say which.
StoreSchema OpenStoreSchema(PgConnection& conn);

}  // namespace zarvo::registry
