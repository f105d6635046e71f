#!/usr/bin/env bash
# Runs a command with every test service started, for local runs:
#   tests/services/with-services.sh ctest --test-dir build --output-on-failure
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for service in "$here"/*.sh; do
  [ "$service" = "$here/with-services.sh" ] && continue
  # shellcheck source=/dev/null
  source "$service"
done
"$@"
