# Starts a throw-away PostgreSQL 15 server for the tests. Sourced (by
# scripts/test.sh and tests/services/run-with-services) so that its variables reach CTest:
#
#   ZARVO_TEST_PG_HOST, ZARVO_TEST_PG_PORT, ZARVO_TEST_PG_USER,
#   ZARVO_TEST_PG_PASSWORD, ZARVO_TEST_PG_DB
#   ZARVO_TEST_PG_READER, ZARVO_TEST_PG_READER_PASSWORD  (a role that may log
#   in and is granted nothing: tests grant it reading)
#
# The cluster lives in a temporary directory (owned by the postgres account
# when run as root), listens on 127.0.0.1 only, on a free port, with scram-sha-256 passwords.
# The server stops and the directory goes when the sourcing shell exits (an
# EXIT trap set before is kept and still runs). When the server cannot start,
# this says why and fails: a test run must not pass by skipping the database.
# Safe under `set -euo pipefail`.

_zarvo_pg_fail() {
  echo "tests/services/postgres.sh: $*" >&2
  return 1
}

_zarvo_pg_start() {
  local bindir=${ZARVO_PG_BINDIR:-/usr/lib/postgresql/15/bin}
  local os_user=${ZARVO_PG_OS_USER:-postgres}
  [ -x "$bindir/initdb" ] || { _zarvo_pg_fail "no PostgreSQL server at $bindir (install postgresql-15)"; return 1; }

  # The server refuses to run as root: root runs it as the postgres account,
  # anybody else as themselves.
  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    id "$os_user" >/dev/null 2>&1 || { _zarvo_pg_fail "no '$os_user' account to run the server as"; return 1; }
    as_user=(runuser -u "$os_user" --)
  fi

  _zarvo_pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/zarvo-pg-XXXXXX")
  chmod 0755 "$_zarvo_pg_dir"
  chown "$os_user" "$_zarvo_pg_dir" 2>/dev/null || true
  local superpass user password db reader reader_password
  superpass=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  user=zarvo_test
  password="zt-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
  db=zarvo_test
  reader=zarvo_test_reader
  reader_password="zr-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
  printf '%s\n' "$superpass" >"$_zarvo_pg_dir/superpass"
  chown "$os_user" "$_zarvo_pg_dir/superpass" 2>/dev/null || true
  chmod 0600 "$_zarvo_pg_dir/superpass"

  if ! "${as_user[@]}" "$bindir/initdb" -D "$_zarvo_pg_dir/data" -U postgres --auth=scram-sha-256 \
      --pwfile="$_zarvo_pg_dir/superpass" -E UTF8 --locale=C.UTF-8 >"$_zarvo_pg_dir/initdb.log" 2>&1; then
    cat "$_zarvo_pg_dir/initdb.log" >&2
    _zarvo_pg_fail "initdb failed"
    return 1
  fi
  cat >"$_zarvo_pg_dir/data/pg_hba.conf" <<HBA
host all all 127.0.0.1/32 scram-sha-256
HBA

  local port attempt started=0
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    # A port someone already listens on answers the connect: try another.
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    if "${as_user[@]}" "$bindir/pg_ctl" -D "$_zarvo_pg_dir/data" -l "$_zarvo_pg_dir/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='$_zarvo_pg_dir' -c fsync=off" \
        start >/dev/null 2>&1; then
      started=1
      break
    fi
  done
  if [ "$started" -ne 1 ]; then
    cat "$_zarvo_pg_dir/server.log" >&2 2>/dev/null || true
    _zarvo_pg_fail "the server did not start (log above)"
    return 1
  fi
  _zarvo_pg_running=1

  if ! PGPASSWORD=$superpass "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U postgres -d postgres \
      >"$_zarvo_pg_dir/setup.log" 2>&1 <<SQL
CREATE ROLE $user LOGIN PASSWORD '$password';
CREATE ROLE $reader LOGIN PASSWORD '$reader_password';
CREATE DATABASE $db OWNER $user ENCODING 'UTF8' TEMPLATE template0;
SQL
  then
    cat "$_zarvo_pg_dir/setup.log" >&2
    _zarvo_pg_fail "creating the test role and database failed"
    return 1
  fi

  export ZARVO_TEST_PG_HOST=127.0.0.1
  export ZARVO_TEST_PG_PORT=$port
  export ZARVO_TEST_PG_USER=$user
  export ZARVO_TEST_PG_PASSWORD=$password
  export ZARVO_TEST_PG_DB=$db
  export ZARVO_TEST_PG_READER=$reader
  export ZARVO_TEST_PG_READER_PASSWORD=$reader_password
  echo "tests/services/postgres.sh: PostgreSQL $("$bindir/postgres" --version | awk '{print $3}') on 127.0.0.1:$port, database $db" >&2
}

_zarvo_pg_stop() {
  local bindir=${ZARVO_PG_BINDIR:-/usr/lib/postgresql/15/bin}
  local os_user=${ZARVO_PG_OS_USER:-postgres}
  if [ "${_zarvo_pg_running:-0}" = 1 ]; then
    if [ "$(id -u)" -eq 0 ]; then
      runuser -u "$os_user" -- "$bindir/pg_ctl" -D "$_zarvo_pg_dir/data" -m fast -w stop >/dev/null 2>&1 || true
    else
      "$bindir/pg_ctl" -D "$_zarvo_pg_dir/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    _zarvo_pg_running=0
  fi
  if [ -n "${_zarvo_pg_dir:-}" ] && [ -d "$_zarvo_pg_dir" ]; then rm -rf "$_zarvo_pg_dir"; fi
  _zarvo_pg_dir=
}

# Chain onto whatever EXIT trap the sourcing shell already has.
_zarvo_pg_capture_trap() { _zarvo_pg_previous_trap=${3:-}; }
eval "_zarvo_pg_capture_trap $(trap -p EXIT)"
_zarvo_pg_on_exit() {
  local status=$?
  _zarvo_pg_stop
  if [ -n "${_zarvo_pg_previous_trap:-}" ]; then eval "$_zarvo_pg_previous_trap"; fi
  return $status
}
trap _zarvo_pg_on_exit EXIT

if ! _zarvo_pg_start; then
  _zarvo_pg_stop
  return 1 2>/dev/null || exit 1
fi
