/*
 * Finds, creates or upgrades the registry store in a PostgreSQL connection's current schema, and
 * returns its notification channel. OpenStoreSchema first inspects with reads only. When the
 * schema holds nothing of the store, or an older version, Build repeats the inspection inside a
 * transaction under an advisory lock, runs the upgrade steps from the version found, stamps the
 * new version and inspects once more. Inspection sorts the schema into a kind and carries the
 * reason text that Refuse turns into a failure: ERROR_FILE_NOT_FOUND when there is no schema,
 * ERROR_BADDB for anything foreign.
 */
#include "store_schema.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/win_error.h"
#include "hive.h"
#include "reg_error.h"

namespace zarvo::registry {

namespace {

// Every function reports a failure in `status` (a SQLSTATE, '00000' when
// none) and `problem` rather than raising: the EXCEPTION block makes each
// call a subtransaction that a failure undoes alone, and the caller's
// transaction (a write batch) goes on.
const char* const kTables = R"SQL(
CREATE SEQUENCE IF NOT EXISTS registry_versions;
CREATE TABLE IF NOT EXISTS registry_format(name text NOT NULL, version integer NOT NULL, channel text NOT NULL);
INSERT INTO registry_format(name, version, channel)
  SELECT 'zarvo-registry', 0, 'zarvo_registry_' || replace(gen_random_uuid()::text, '-', '')
  WHERE NOT EXISTS (SELECT 1 FROM registry_format);
CREATE TABLE IF NOT EXISTS keys(
  id bigserial PRIMARY KEY,
  parent bigint REFERENCES keys(id) ON DELETE CASCADE,
  name bytea NOT NULL,
  folded bytea NOT NULL,
  written bigint NOT NULL DEFAULT 0,
  name_stamp bigint NOT NULL DEFAULT 0,
  value_stamp bigint NOT NULL DEFAULT 0,
  UNIQUE (parent, folded));
CREATE INDEX IF NOT EXISTS keys_in_order ON keys(parent, id);
CREATE TABLE IF NOT EXISTS vals(
  id bigserial PRIMARY KEY,
  key bigint NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name bytea NOT NULL,
  folded bytea NOT NULL,
  type bigint NOT NULL,
  data bytea NOT NULL,
  UNIQUE (key, folded));
CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key, id);
CREATE TABLE IF NOT EXISTS counter(seq bigint NOT NULL);
INSERT INTO counter(seq) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM counter);
INSERT INTO keys(id, parent, name, folded) SELECT 1, NULL, '', '' WHERE NOT EXISTS (SELECT 1 FROM keys WHERE id = 1);
SELECT setval(pg_get_serial_sequence('keys', 'id'), (SELECT max(id) FROM keys));
)SQL";

// Stamps come from a sequence, so that a value is never given twice, not
// even after a rolled-back batch: a listing cursor that saw version v can
// trust that v still means the same state.
const char* const kReadFunctions = R"SQL(
CREATE OR REPLACE FUNCTION registry_find(start bigint, foldeds bytea[], OUT start_exists boolean, OUT found_id bigint)
LANGUAGE sql STABLE AS $$
  WITH RECURSIVE walk(depth, id) AS (
    SELECT 0, keys.id FROM keys WHERE keys.id = start
    UNION ALL
    SELECT walk.depth + 1, keys.id FROM walk JOIN keys
      ON keys.parent = walk.id AND keys.folded = foldeds[walk.depth + 1]
    WHERE walk.depth < cardinality(foldeds))
  SELECT EXISTS (SELECT 1 FROM walk), (SELECT walk.id FROM walk WHERE walk.depth = cardinality(foldeds))
$$;

CREATE OR REPLACE FUNCTION registry_enum_key(k bigint, idx bigint, seen bigint, served_index bigint, served_id bigint,
  OUT version_now bigint, OUT key_exists boolean, OUT entry_id bigint, OUT entry_name bytea, OUT entry_written bigint)
LANGUAGE plpgsql STABLE AS $$
BEGIN
  SELECT seq INTO version_now FROM counter;
  IF version_now = seen AND served_id >= 0 AND idx = served_index + 1 THEN
    SELECT id, name, written INTO entry_id, entry_name, entry_written FROM keys
      WHERE parent = k AND id > served_id ORDER BY id LIMIT 1;
  ELSIF version_now = seen AND served_id >= 0 AND idx = served_index THEN
    SELECT id, name, written INTO entry_id, entry_name, entry_written FROM keys
      WHERE parent = k AND id >= served_id ORDER BY id LIMIT 1;
  ELSE
    SELECT id, name, written INTO entry_id, entry_name, entry_written FROM keys
      WHERE parent = k ORDER BY id OFFSET idx LIMIT 1;
  END IF;
  key_exists := entry_id IS NOT NULL OR EXISTS (SELECT 1 FROM keys WHERE id = k);
END
$$;

CREATE OR REPLACE FUNCTION registry_enum_value(k bigint, idx bigint, seen bigint, served_index bigint, served_id bigint,
  OUT version_now bigint, OUT key_exists boolean, OUT entry_id bigint, OUT entry_name bytea, OUT entry_type bigint,
  OUT entry_data bytea)
LANGUAGE plpgsql STABLE AS $$
BEGIN
  SELECT seq INTO version_now FROM counter;
  IF version_now = seen AND served_id >= 0 AND idx = served_index + 1 THEN
    SELECT id, name, type, data INTO entry_id, entry_name, entry_type, entry_data FROM vals
      WHERE key = k AND id > served_id ORDER BY id LIMIT 1;
  ELSIF version_now = seen AND served_id >= 0 AND idx = served_index THEN
    SELECT id, name, type, data INTO entry_id, entry_name, entry_type, entry_data FROM vals
      WHERE key = k AND id >= served_id ORDER BY id LIMIT 1;
  ELSE
    SELECT id, name, type, data INTO entry_id, entry_name, entry_type, entry_data FROM vals
      WHERE key = k ORDER BY id OFFSET idx LIMIT 1;
  END IF;
  key_exists := entry_id IS NOT NULL OR EXISTS (SELECT 1 FROM keys WHERE id = k);
END
$$;
)SQL";

// The writers. Each takes the counter first (UPDATE: its row lock makes
// writers of every machine take turns, so later statements see every earlier
// write), then works as a hive file does.
const char* const kWriteFunctions = R"SQL(
-- The server's clock as FILETIME (100 ns since 1601): one clock for every
-- machine of the fleet.
CREATE OR REPLACE FUNCTION registry_now() RETURNS bigint LANGUAGE sql AS $$
  SELECT (extract(epoch FROM clock_timestamp()) * 10000000)::bigint + 116444736000000000
$$;

-- The start of a write to key k: the writers' turn (the counter's row
-- lock), then k must still be there. Answers the write's stamp.
CREATE OR REPLACE FUNCTION registry_begin_write(k bigint) RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  stamp bigint;
BEGIN
  UPDATE counter SET seq = nextval('registry_versions') RETURNING seq INTO stamp;
  IF NOT EXISTS (SELECT 1 FROM keys WHERE id = k) THEN
    RAISE EXCEPTION 'key deleted' USING ERRCODE = 'ZR001';
  END IF;
  RETURN stamp;
END
$$;

-- Marks k written at at_time, with the stamp on its names and/or its values,
-- and wakes the store's watchers once the transaction commits (a notice is
-- sent once per transaction however often it is asked for).
CREATE OR REPLACE FUNCTION registry_touch(k bigint, touch_names boolean, touch_values boolean, stamp bigint,
  at_time bigint) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  UPDATE keys SET written = at_time,
    name_stamp = CASE WHEN touch_names THEN stamp ELSE name_stamp END,
    value_stamp = CASE WHEN touch_values THEN stamp ELSE value_stamp END
  WHERE id = k;
  PERFORM pg_notify(channel, '') FROM registry_format;
END
$$;

-- Levels between the root and k, counted up to a little past the limit (a
-- chain that loops answers "too deep", never hangs).
CREATE OR REPLACE FUNCTION registry_depth(k bigint) RETURNS integer LANGUAGE sql STABLE AS $$
  WITH RECURSIVE up(id, depth) AS (
    SELECT k, 0
    UNION ALL
    SELECT keys.parent, up.depth + 1 FROM keys JOIN up ON keys.id = up.id
    WHERE keys.id <> 1 AND up.depth <= @MAX_DEPTH@)
  SELECT max(depth) FROM up
$$;

-- max_depth: the levels the store may hold below its root (the limit of
-- the whole registry less the mount point's own depth).
CREATE OR REPLACE FUNCTION registry_create(start bigint, names bytea[], foldeds bytea[], max_depth integer,
  OUT status text, OUT problem text, OUT key_id bigint, OUT created boolean)
LANGUAGE plpgsql AS $$
DECLARE
  stamp bigint;
  at_time bigint := registry_now();
  child bigint;
  have boolean;
  n integer := cardinality(foldeds);
BEGIN
  status := '00000';
  created := false;
  -- What exists opens without a write, and so for a role that may only read.
  SELECT f.start_exists, f.found_id INTO have, key_id FROM registry_find(start, foldeds) f;
  IF NOT have THEN
    RAISE EXCEPTION 'key deleted' USING ERRCODE = 'ZR001';
  END IF;
  IF key_id IS NOT NULL THEN
    RETURN;
  END IF;
  stamp := registry_begin_write(start);
  key_id := start;
  FOR i IN 1 .. n LOOP
    SELECT id INTO child FROM keys WHERE parent = key_id AND folded = foldeds[i];
    IF FOUND THEN
      key_id := child;
      created := false;
      CONTINUE;
    END IF;
    -- The first key to make: the whole rest of the path must fit.
    IF NOT created AND registry_depth(key_id) + (n - i + 1) > max_depth THEN
      RAISE EXCEPTION 'too deep' USING ERRCODE = 'ZR003';
    END IF;
    INSERT INTO keys(parent, name, folded, written) VALUES (key_id, names[i], foldeds[i], at_time)
      RETURNING id INTO child;
    PERFORM registry_touch(key_id, true, false, stamp, at_time);
    key_id := child;
    created := true;
  END LOOP;
EXCEPTION WHEN OTHERS THEN
  status := SQLSTATE;
  problem := SQLERRM;
  key_id := NULL;
  created := false;
END
$$;

CREATE OR REPLACE FUNCTION registry_set_value(k bigint, vname bytea, vfolded bytea, vtype bigint, vdata bytea,
  OUT status text, OUT problem text)
LANGUAGE plpgsql AS $$
DECLARE
  stamp bigint;
  at_time bigint := registry_now();
BEGIN
  status := '00000';
  stamp := registry_begin_write(k);
  -- The upsert keeps the row (and so the value's place in the order) and
  -- the name's original case.
  INSERT INTO vals(key, name, folded, type, data) VALUES (k, vname, vfolded, vtype, vdata)
    ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data;
  PERFORM registry_touch(k, false, true, stamp, at_time);
EXCEPTION WHEN OTHERS THEN
  status := SQLSTATE;
  problem := SQLERRM;
END
$$;

CREATE OR REPLACE FUNCTION registry_delete_value(k bigint, vfolded bytea,
  OUT status text, OUT problem text, OUT deleted boolean)
LANGUAGE plpgsql AS $$
DECLARE
  stamp bigint;
  at_time bigint := registry_now();
BEGIN
  status := '00000';
  deleted := false;
  stamp := registry_begin_write(k);
  DELETE FROM vals WHERE key = k AND folded = vfolded;
  IF FOUND THEN
    deleted := true;
    PERFORM registry_touch(k, false, true, stamp, at_time);
  END IF;
EXCEPTION WHEN OTHERS THEN
  status := SQLSTATE;
  problem := SQLERRM;
  deleted := false;
END
$$;

-- Deletes k's values and the keys and values below it, and k itself when
-- with_self; touches what saw the change. REQUIRES: the counter is held.
CREATE OR REPLACE FUNCTION registry_delete_subtree(k bigint, with_self boolean, stamp bigint, at_time bigint)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  up bigint;
BEGIN
  SELECT parent INTO up FROM keys WHERE id = k;
  WITH RECURSIVE sub(id) AS (SELECT k UNION ALL SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id)
    DELETE FROM vals WHERE vals.key IN (SELECT sub.id FROM sub);
  WITH RECURSIVE sub(id) AS (SELECT k UNION ALL SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id)
    DELETE FROM keys WHERE keys.id IN (SELECT sub.id FROM sub) AND (with_self OR keys.id <> k);
  IF with_self THEN
    PERFORM registry_touch(up, true, false, stamp, at_time);
  ELSE
    PERFORM registry_touch(k, true, true, stamp, at_time);
  END IF;
END
$$;

CREATE OR REPLACE FUNCTION registry_delete_key(k bigint, OUT status text, OUT problem text)
LANGUAGE plpgsql AS $$
DECLARE
  stamp bigint;
  at_time bigint := registry_now();
BEGIN
  status := '00000';
  stamp := registry_begin_write(k);
  IF k = 1 OR EXISTS (SELECT 1 FROM keys WHERE parent = k) THEN
    RAISE EXCEPTION 'key has subkeys' USING ERRCODE = 'ZR002';
  END IF;
  PERFORM registry_delete_subtree(k, true, stamp, at_time);
EXCEPTION WHEN OTHERS THEN
  status := SQLSTATE;
  problem := SQLERRM;
END
$$;

CREATE OR REPLACE FUNCTION registry_delete_tree(k bigint, with_self boolean,
  OUT status text, OUT problem text)
LANGUAGE plpgsql AS $$
DECLARE
  stamp bigint;
  at_time bigint := registry_now();
BEGIN
  status := '00000';
  stamp := registry_begin_write(k);
  IF with_self AND k = 1 THEN
    RAISE EXCEPTION 'the root stays' USING ERRCODE = 'ZR002';
  END IF;
  PERFORM registry_delete_subtree(k, with_self, stamp, at_time);
EXCEPTION WHEN OTHERS THEN
  status := SQLSTATE;
  problem := SQLERRM;
END
$$;
)SQL";

// Replaces each occurrence of `from`, resuming the search just after the inserted text so a
// replacement is never rescanned: "a@MAX_DEPTH@b@MAX_DEPTH@" with "16" becomes "a16b16".
std::string ReplaceAll(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The upgrade steps: step v brings a store from version v to v + 1 (a new
// store is version 0: nothing). Steps are idempotent, so a step interrupted
// by a lost connection (its transaction rolled back) or applied to a store
// that has part of it already ends in the same state.
std::vector<std::string> UpgradeSteps() {
  // The depth limit is written into registry_depth as a literal. A store therefore picks up a new
  // limit only when a step runs over it, that is, when its version is below kStoreFormatVersion.
  std::string max_depth = std::to_string(kMaxKeyDepth);
  // There is one step, taking version 0 to 1; Build stamps kStoreFormatVersion after running the
  // steps, so there is one step per version below it. The step can be rerun because tables and
  // indexes use IF NOT EXISTS, the marker, counter and root rows are inserted only when absent,
  // and functions use CREATE OR REPLACE. setval moves the keys id sequence past the root, which is
  // inserted with the explicit id 1.
  return {std::string(kTables) + kReadFunctions + ReplaceAll(kWriteFunctions, "@MAX_DEPTH@", max_depth)};
}

// NoSchema: no schema on the search path. Nothing: neither the marker nor any of the store's other
// names. Store: a marker that passed every check. Foreign: everything else, which is never built
// over.
enum class Found { NoSchema, Nothing, Store, Foreign };

struct Inspection {
  Found found = Found::Nothing;
  // Meaningful only for Store; Nothing keeps 0, so Build runs every step.
  int version = 0;
  std::string channel;
  std::string why;  // for Foreign
};

bool ValidChannel(const std::string& channel) {
  // The channel is a PostgreSQL identifier, at most 63 bytes. Only lowercase letters, digits and
  // underscore are accepted, so it needs no quoting. A generated channel is the 15-character
  // prefix plus 32 hex digits, 47 in all.
  if (channel.empty() || channel.size() > 63) return false;
  for (char c : channel) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The marker's version: decimal digits only, 0 (a store being made) or more.
std::optional<int> FormatVersion(std::string_view text) {
  int version = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
  // from_chars accepts a leading minus, so "-0" would parse as 0; the front check refuses it, and
  // the empty check must come first to keep front() valid. "+1", "1 " and values past int's range
  // also fail.
  if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return version;
}

// Reads what the current schema holds, writing nothing.
Inspection Inspect(PgConnection& conn) {
  // Returns one row of three booleans as 't' or 'f': whether a current schema exists, whether it
  // holds registry_format, and whether it holds any relation named like the store's others.
  // registry_versions is a sequence, and pg_class lists sequences too.
  PgResult present = conn.Exec(
      "SELECT current_schema() IS NOT NULL,"
      " EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
      "   WHERE n.nspname = current_schema() AND c.relname = 'registry_format'),"
      " EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
      "   WHERE n.nspname = current_schema() AND c.relname IN ('keys', 'vals', 'counter', 'registry_versions'))");
  Inspection inspection;
  if (present.Text(0, 0) != "t") {
    inspection.found = Found::NoSchema;
    return inspection;
  }
  // With no marker, any store-named relation makes the schema foreign; with none, it is empty
  // ground for Build.
  if (present.Text(0, 1) != "t") {
    inspection.found = present.Text(0, 2) == "t" ? Found::Foreign : Found::Nothing;
    inspection.why = "the schema has tables named like the store's but no format marker";
    return inspection;
  }
  // Read by column name as text, whatever the columns are: a marker of
  // another shape is foreign, not a failure to read it.
  PgResult format = conn.Exec(
      "SELECT m->>'name', m->>'version', m->>'channel' FROM (SELECT to_jsonb(f) AS m FROM registry_format f) r");
  // The schema counts as Foreign until every check below passes; only the last branch yields
  // Store.
  inspection.found = Found::Foreign;
  // Row 0 is read only when exactly one row exists.
  std::optional<int> version = format.rows() == 1 ? FormatVersion(format.Text(0, 1)) : std::nullopt;
  if (format.rows() != 1) {
    inspection.why = "the format marker has " + std::to_string(format.rows()) + " rows instead of one";
  } else if (format.Text(0, 0) != kStoreFormatName) {
    inspection.why = "the schema holds another format, '" + FirstLine(format.Text(0, 0)) + "'";
  } else if (!version) {
    inspection.why = "the format marker's version is not a version number";
  } else if (*version > kStoreFormatVersion) {
    inspection.why = "the store has format version " + std::to_string(*version) + ", newer than this runtime's " +
                     std::to_string(kStoreFormatVersion);
  } else if (!ValidChannel(format.Text(0, 2))) {
    inspection.why = "the format marker names no valid notification channel";
  } else {
    inspection.found = Found::Store;
    inspection.version = *version;
    inspection.channel = format.Text(0, 2);
  }
  return inspection;
}

// No store yet, or one of an older version.
bool NeedsBuilding(const Inspection& inspection) {
  // A store already at kStoreFormatVersion is opened as it stands; NoSchema and Foreign are never
  // built, only refused.
  return inspection.found == Found::Nothing ||
         (inspection.found == Found::Store && inspection.version < kStoreFormatVersion);
}

[[noreturn]] void Refuse(const PgConnection& conn, const Inspection& inspection) {
  // Checked first, because Inspect sets no reason text for NoSchema.
  if (inspection.found == Found::NoSchema) {
    conn.FailWith(ERROR_FILE_NOT_FOUND, "the store does not exist yet (no schema on the connection's search path)");
  }
  conn.FailWith(ERROR_BADDB, "refused: " + inspection.why);
}

// Creates or upgrades the store in one transaction, under a lock that every
// runtime takes for this, then inspects again.
Inspection Build(PgConnection& conn) {
  // BEGIN and the lock are sent in one call; the transaction-scoped lock ends with COMMIT or
  // ROLLBACK. The lock's second key is a hash of the schema name, so builds in one schema wait for
  // each other while other schemas mostly carry on.
  conn.Exec("BEGIN; SELECT pg_advisory_xact_lock(1515341127, hashtext(current_schema()))");
  try {
    // Inspected again under the lock, because another runtime may have built the store since the
    // caller's look. In that case nothing is run and the empty transaction commits.
    Inspection inspection = Inspect(conn);
    if (NeedsBuilding(inspection)) {
      auto steps = UpgradeSteps();
      // Steps run from the version found: a new schema (version 0) runs step 0; a store already at
      // version 1 would run none.
      for (std::size_t v = static_cast<std::size_t>(inspection.version); v < steps.size(); ++v) conn.Exec(steps[v]);
      // Step 0 creates the marker row with version 0; it is raised to the current version only
      // after every step has succeeded.
      conn.Exec("UPDATE registry_format SET version = " + std::to_string(kStoreFormatVersion));
      // Inspected once more, so the answer comes from what was written; a result that fails the
      // checks is refused by the caller.
      inspection = Inspect(conn);
    }
    conn.Exec("COMMIT");
    return inspection;
  } catch (const RegError& e) {
    // Rolls back the whole transaction, so a failed build leaves none of the step's tables or
    // functions behind.
    conn.ExecQuietly("ROLLBACK");
    // A permission failure during the build is reported as a missing store, as the header promises
    // for a role that may not make one; any other failure is rethrown unchanged.
    if (e.code == ERROR_ACCESS_DENIED) {
      conn.FailWith(ERROR_FILE_NOT_FOUND,
                    "the store does not exist yet (or is of an older format), and this role may not make it");
    }
    throw;
  }
}

}  // namespace

StoreSchema OpenStoreSchema(PgConnection& conn) {
  // The first look is read-only: a store already current opens without a transaction or lock, so a
  // role that may only read can open it.
  Inspection inspection = Inspect(conn);
  if (NeedsBuilding(inspection)) {
    inspection = Build(conn);
  }
  // Reached for NoSchema and Foreign, whether they come from the first look or from Build's.
  if (inspection.found != Found::Store) Refuse(conn, inspection);
  return StoreSchema{inspection.channel};
}

}  // namespace zarvo::registry
