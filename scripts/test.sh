#!/usr/bin/env bash
# Builds and runs every test, then builds and runs them again under AddressSanitizer and
# UndefinedBehaviorSanitizer; any failure or sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

run_suite() {
  local dir=$1
  shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@"
  cmake --build "$root/$dir" -j"$(nproc)"
  # Most tests spend their time waiting for the device's timed replies, not on a core.
  ctest --test-dir "$root/$dir" --output-on-failure -j"$(($(nproc) * 3))"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEXILO_BUILD_BENCH=OFF

export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:exitcode=86"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPEXILO_SANITIZE=ON -DPEXILO_BUILD_BENCH=OFF
echo "All tests passed, also under the sanitizers."
