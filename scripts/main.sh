#!/usr/bin/env bash
# The main job: install what is missing, build, register the system and use
# it through the zarvo client against a registry of its own in .zarvo-demo/
# (the user's hives are not touched): two connection definitions stored,
# listed, used by description, moved to a second key path under another pass
# phrase, listed again. With a PostgreSQL server at hand (as under
# tests/services/run-with-services) the second definition is a PostgreSQL one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"

demo="$root/.zarvo-demo"
rm -rf "$demo"
mkdir -p "$demo/registry"
export ZARVO_REGISTRY_DIR="$demo/registry"
bin="$root/build/bin"
zarvo() { "$bin/zarvo" "$@"; }

echo "== Register the database component, the data-link sheet and the system"
for library in libzado.so libzoledb.so libZarvoConnections.so; do
  "$bin/regsvr" /s "$root/build/lib/$library"
done

echo "== Store two connection definitions under HKCU\\Software\\Orvo\\Conexiones"
export ZARVO_PASSWORD='pass phrase of the store'
printf 'Provider=SQLite;Data Source=%s;Mode=ReadWriteCreate' "$demo/ventas.db" |
  zarvo add --description 'Ventas' --author 'Ana'
if [ -n "${ZARVO_TEST_PG_HOST:-}" ]; then
  printf 'Provider=PostgreSQL;Host=%s;Port=%s;Database=%s;User ID=%s;Password=%s' \
    "$ZARVO_TEST_PG_HOST" "$ZARVO_TEST_PG_PORT" "$ZARVO_TEST_PG_DB" "$ZARVO_TEST_PG_USER" "$ZARVO_TEST_PG_PASSWORD" |
    zarvo add --description 'Compras (PostgreSQL)' --author 'Bernardo'
  second='Compras (PostgreSQL)'
else
  printf 'Provider=SQLite;Data Source=%s;Mode=ReadWriteCreate;Password=not-used' "$demo/compras.db" |
    zarvo add --description 'Compras' --author 'Bernardo'
  second='Compras'
fi

echo "== List them (never a connection string), show one with its password masked"
zarvo list
zarvo show "$second"
zarvo test "$second"

echo "== Run SQL through a definition named by its description"
zarvo sql Ventas \
  "CREATE TABLE clientes (id INTEGER PRIMARY KEY, nombre TEXT, saldo REAL)" \
  "INSERT INTO clientes (nombre, saldo) VALUES ('Ana', 120.5), ('Bernardo', NULL), ('Conexión', 7)" \
  "SELECT id, nombre, saldo FROM clientes ORDER BY id"

echo "== Export them under a pass phrase of the file; import into another key path under another pass phrase"
export ZARVO_FILE_PASSWORD='pass phrase of the file'
zarvo export "$demo/definitions.json"
echo "(no plain connection string in the file: $(grep -c 'Data Source' "$demo/definitions.json" || true) matches)"
ZARVO_PASSWORD='another pass phrase' zarvo import --key 'Software\Orvo\Copia' "$demo/definitions.json"

echo "== List the copy; use it"
ZARVO_PASSWORD='another pass phrase' zarvo list --key 'Software\Orvo\Copia'
ZARVO_PASSWORD='another pass phrase' zarvo sql --key 'Software\Orvo\Copia' Ventas "SELECT COUNT(*) AS clientes FROM clientes"
