#!/usr/bin/env bash
# Usage: scripts/build.sh BUILD_DIR [extra cmake arguments...]
# Configures (once) and builds the whole tree into BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
shift
cmake -S "$root" -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
