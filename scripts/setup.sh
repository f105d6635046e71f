#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git dpkg-dev file
  libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev
  libffi-dev
  libssl-dev nlohmann-json3-dev
  libpq-dev postgresql postgresql-contrib
  unixodbc unixodbc-dev odbc-postgresql libsqliteodbc
  qt6-base-dev qt6-qpa-plugins libgl-dev
  xvfb xauth
  clang libclang-rt-14-dev
  python3-dev pybind11-dev python3-pytest
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi
