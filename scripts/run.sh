#!/usr/bin/env bash
# Builds the program and the simulated Pexilo, starts the simulator on a pseudo-terminal,
# points the program's settings at it and starts the window. The simulator stops when the
# window closes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-run"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPEXILO_BUILD_TESTS=OFF -DPEXILO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target Tessivo pexilo-sim

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<'MSG'
There is no display here, so the window cannot be shown.
Run this command in a terminal of a desktop session (X11 or Wayland), or over ssh -X.
The program has been built; the tests run without a display: ./scripts/test.sh
MSG
  exit 1
fi

run_dir=$(mktemp -d)
port_link="$run_dir/pexilo-port"
"$build/tools/pexilo-sim" --link "$port_link" --log "$run_dir/pexilo-sim.log" \
  >"$run_dir/pexilo-sim.out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$run_dir"' EXIT

for _ in $(seq 50); do
  [[ -e "$port_link" ]] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "The simulator did not start." >&2; exit 1; }
  sleep 0.1
done

# The program keeps its settings beside itself: point them at the simulator's port.
printf '[ComPort]\r\nComPort=%s\r\nBaudRate=9600\r\nFlowControl=None\r\n\r\n' "$port_link" \
  >"$build/app/terminal.ini"
echo "Simulated Pexilo on $port_link (transcript: $run_dir/pexilo-sim.log while it runs)."
"$build/app/Tessivo"
