#!/usr/bin/env bash
# The main job: install what is missing, build, and show the system at work
# against a registry of its own in .zarvo-demo/ (the user's hives are not
# touched).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"

export ZARVO_REGISTRY_DIR="$root/.zarvo-demo/registry"
mkdir -p "$ZARVO_REGISTRY_DIR"
bin="$root/build/bin"

echo "== A connection definition's values in the registry"
"$bin/reg" add 'HKCU\Software\Orvo\Demo' /v 'Descripción' /t REG_SZ /d 'Conexión de demostración' /f
"$bin/reg" add 'HKCU\Software\Orvo\Demo' /v Retries /t REG_DWORD /d 3 /f

echo "== Its connection string, protected under a pass phrase and back"
export ZARVO_PASSWORD='demo pass phrase'
connection_string="Provider=SQLite;Data Source=$root/.zarvo-demo/demo.db"
protected=$(printf '%s' "$connection_string" | "$bin/zarvo" encrypt)
"$bin/reg" add 'HKCU\Software\Orvo\Demo' /v ConnectionString /t REG_SZ /d "$protected" /f
"$bin/reg" query 'HKCU\Software\Orvo' /s
printf 'Decrypted: '
"$bin/reg" query 'HKCU\Software\Orvo\Demo' /v ConnectionString |
  awk '$1 == "ConnectionString" { print $3 }' | "$bin/zarvo" decrypt

echo "== The database component, registered and driven through the zarvo client"
"$bin/regsvr" /s "$root/build/lib/libzado.so"
"$bin/regsvr" /s "$root/build/lib/libzoledb.so"
rm -f "$root/.zarvo-demo/demo.db"
ZARVO_CONNECTION_STRING="$connection_string;Mode=ReadWriteCreate" "$bin/zarvo" sql \
  "CREATE TABLE clientes (id INTEGER PRIMARY KEY, nombre TEXT, saldo REAL)" \
  "INSERT INTO clientes (nombre, saldo) VALUES ('Ana', 120.5), ('Bernardo', NULL), ('Conexión', 7)" \
  "SELECT id, nombre, saldo FROM clientes ORDER BY id"
