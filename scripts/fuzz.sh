#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan and UBSan on) and runs each for the
# given number of seconds (default 60). New inputs go to build-fuzz/corpus/<target>; the
# committed seeds in tests/fuzz/corpus/<target> are read, never written. A finding stops the
# run, with the failing input saved under build-fuzz/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz"
"$root/scripts/install-deps.sh" clang libclang-rt-14-dev

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DPEXILO_FUZZ=ON -DPEXILO_BUILD_TESTS=OFF \
  -DPEXILO_BUILD_BENCH=OFF >/dev/null
targets=(ini terminal_ini program_file setting_texts program_text intel_hex rfc2217_decoder
  replay_log)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/findings"
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  log="$build/fuzz_$target.log"
  echo "== fuzz_$target for ${seconds}s"
  status=0
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$target-" \
    "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  if [[ $status -ne 0 ]]; then
    grep -E 'ERROR|SUMMARY|property broken|artifact' "$log" >&2 || true
    echo "fuzz_$target found a failing input (log: $log)" >&2
    exit 1
  fi
done
echo "No findings."
