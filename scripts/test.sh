#!/usr/bin/env bash
# Every test: install what is missing, build with AddressSanitizer and
# UndefinedBehaviorSanitizer, start the services the tests need, run CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build_dir="$root/build-asan"
bash "$root/scripts/build.sh" "$build_dir" -DZARVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"

# Services the tests need register their environment here (see tests/services).
for service in "$root"/tests/services/*.sh; do
  [ -e "$service" ] || continue
  # shellcheck source=/dev/null
  source "$service"
done

cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" --timeout 600
