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
if [ -x "$bin/reg" ]; then
  "$bin/reg" add 'HKCU\Software\Orvo\Demo' /v 'Descripción' /t REG_SZ /d 'Conexión de demostración' /f
  "$bin/reg" add 'HKCU\Software\Orvo\Demo' /v Retries /t REG_DWORD /d 3 /f
  "$bin/reg" query 'HKCU\Software\Orvo' /s
fi
