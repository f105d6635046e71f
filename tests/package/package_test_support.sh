# shellcheck shell=bash
# Shell functions the package tests share: a workspace with a registry of
# its own, building the example client against an installed tree (with
# find_package(Zarvo) or with pkg-config), checking a class's registration
# and what a run of the client prints.
#
# Expects in the environment ZARVO_SOURCE_DIR (the source tree), CXX (the
# compiler the project was built with) and ZARVO_CLIENT_FLAGS (compile and
# link flags the project's own build used, e.g. its sanitizers); on the path
# cmake, ninja, pkg-config, sqlite3 and dpkg-deb.

# begin_package_test BUILD_DIR LIBDIR SERVERDIR BINDIR: sets build_dir and
# the install-relative libdir, serverdir and bindir; makes `work`, a
# temporary directory removed on exit, with a registry directory of the
# test's own in it.
begin_package_test() {
  [ $# -eq 4 ] || { echo "usage: $0 BUILD_DIR LIBDIR SERVERDIR BINDIR" >&2; exit 2; }
  # shellcheck disable=SC2034  # the sourcing test uses them
  build_dir=$1 libdir=$2 serverdir=$3 bindir=$4
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export ZARVO_REGISTRY_DIR=$work/registry
  mkdir -p "$ZARVO_REGISTRY_DIR"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# build_with_find_package PREFIX BUILD_DIR: prints the built client's path.
build_with_find_package() {
  local prefix=$1 build_dir=$2
  cmake -S "$ZARVO_SOURCE_DIR/examples/connections_client" -B "$build_dir" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_CXX_FLAGS="$ZARVO_CLIENT_FLAGS -Wall -Wextra -Wpedantic -Werror" >"$build_dir.log" 2>&1 ||
    { cat "$build_dir.log" >&2; fail "configuring the client with find_package(Zarvo) against $prefix"; }
  cmake --build "$build_dir" >>"$build_dir.log" 2>&1 ||
    { cat "$build_dir.log" >&2; fail "building the client with find_package(Zarvo)"; }
  echo "$build_dir/connections_client"
}

# build_with_pkg_config PREFIX LIBDIR BUILD_DIR: prints the built client's
# path. The library directory is passed as the run path, as a program
# installed outside the system's library directories would.
build_with_pkg_config() {
  local prefix=$1 libdir=$2 build_dir=$3
  mkdir -p "$build_dir"
  local flags
  flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs zarvo) ||
    fail "pkg-config does not find zarvo under $prefix/$libdir/pkgconfig"
  # shellcheck disable=SC2086  # flags are words by design
  "$CXX" -std=c++20 $ZARVO_CLIENT_FLAGS -Wall -Wextra -Wpedantic -Werror \
    "$ZARVO_SOURCE_DIR/examples/connections_client/main.cpp" $flags -Wl,-rpath,"$prefix/$libdir" \
    -o "$build_dir/connections_client" >"$build_dir.log" 2>&1 ||
    { cat "$build_dir.log" >&2; fail "building the client with pkg-config"; }
  echo "$build_dir/connections_client"
}

# expect_relocatable TREE: no installed binary's run path points outside
# the tree (say, into the build directory, which would hide a broken install
# while the build exists, and break it once it is gone).
expect_relocatable() {
  local tree=$1 file paths
  while IFS= read -r file; do
    paths=$({ readelf -d "$file" 2>/dev/null || true; } | sed -n 's/.*R\(UN\)\?PATH).*\[\(.*\)\]/\2/p')
    # shellcheck disable=SC2016  # '$ORIGIN' is meant literally
    case "$paths" in
      '' | '$ORIGIN'*) ;;
      *) fail "$file has the run path '$paths'" ;;
    esac
  done < <(find "$tree" -type f \( -name '*.so' -o -perm -u+x \))
}

# inproc_server_path REG CLSID: the library registered for the class, as
# the reg tool REG reads it; nothing when the class is not registered.
inproc_server_path() {
  local reg=$1 clsid=$2
  { "$reg" query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve 2>/dev/null || true; } |
    awk '$1 == "(Default)" { sub(/^[^\/]*/, ""); print }'
}

readonly ORVO_CONNECTIONS_CLSID='{C6424F6B-265D-4601-98E9-1675CAA6B212}'

# expect_registered REG LIBRARY: the manager's class names LIBRARY.
expect_registered() {
  local found
  found=$(inproc_server_path "$1" "$ORVO_CONNECTIONS_CLSID")
  [ "$found" = "$2" ] || fail "the manager's class is registered as '$found', expected '$2'"
}

# expect_unregistered REG: no library is registered for the manager.
expect_unregistered() {
  local found
  found=$(inproc_server_path "$1" "$ORVO_CONNECTIONS_CLSID")
  [ -z "$found" ] || fail "the manager's class is still registered as '$found'"
}

# make_sample_database FILE: a table with a row whose text is not ASCII.
make_sample_database() {
  rm -f "$1"
  sqlite3 "$1" "CREATE TABLE clientes (id INTEGER PRIMARY KEY, nombre TEXT);
                INSERT INTO clientes (nombre) VALUES ('Ana'), ('Conexión');"
}

# expect_client_query CLIENT DATABASE KEY: the client stores a definition
# for DATABASE under KEY (first run) and queries it both ways.
expect_client_query() {
  local client=$1 database=$2 key=$3 output
  output=$(ZARVO_PASSWORD='package test' \
           ZARVO_CONNECTION_STRING="Provider=SQLite;Data Source=$database" \
           "$client" "$key" 'Sample clients' 'SELECT id, nombre FROM clientes ORDER BY id') ||
    fail "the client failed: $output"
  local expected
  expected=$(printf -- '-- through the vtable\n1\tAna\n2\tConexión\n-- late-bound\n1\tAna\n2\tConexión')
  [ "$output" = "$expected" ] || fail "the client printed:
$output
expected:
$expected"
}

# expect_client_refusal CLIENT KEY DESCRIPTION MESSAGE: the client exits 1
# with MESSAGE as its only line on standard error (no leak report, no stack).
expect_client_refusal() {
  local client=$1 key=$2 description=$3 message=$4 errors status=0
  errors=$(ZARVO_PASSWORD='package test' "$client" "$key" "$description" 'SELECT 1' 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 1 ] || fail "the client exited with $status for '$description', expected 1: $errors"
  [ "$errors" = "connections_client: $message" ] || fail "the client said '$errors', expected '$message'"
}
