#!/usr/bin/env bash
# The simulator as a Windows program under Wine: pexilo-sim.exe serves one end of a socat pair
# of pseudo-terminals mapped as COM9, win_simulator_tests.exe plays the program on the other end
# (COM8) through TComPort, and Ctrl+C ends the simulator: Wine hands SIGINT to the console's
# handlers as Windows hands them Ctrl+C.
#
#   sim-e2e.sh BUILD    BUILD: the cross build holding both programs
#
# Needs WINEPREFIX with its server up (test.sh makes both; alone: `wineserver -f -p &` first)
# and PEXILO_QT_WINDOWS (build-qt.sh's folder) for Qt's DLLs.
set -euo pipefail
build=${1:?usage: sim-e2e.sh BUILD}
: "${WINEPREFIX:?the Wine prefix, with its server started}"
: "${PEXILO_QT_WINDOWS:?Qt for Windows (build-qt.sh)}"
export WINEDEBUG=-all
log() { echo "sim-e2e: $*" >&2; }

# Qt's DLLs and MinGW's runtime, as Wine's search path.
WINEPATH="Z:$PEXILO_QT_WINDOWS/bin"
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  WINEPATH+=";Z:$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")"
done
export WINEPATH

scratch=$(mktemp -d)
socat_pid=
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
  [[ -n $socat_pid ]] && kill "$socat_pid" 2>/dev/null
  wait 2>/dev/null
  rm -f "$WINEPREFIX/dosdevices/com8" "$WINEPREFIX/dosdevices/com9"
  rm -rf "$scratch"
}
trap cleanup EXIT

# Waits up to 10 s for a condition, checking every 50 ms.
wait_for() {
  for _ in $(seq 200); do
    if eval "$1"; then return 0; fi
    sleep 0.05
  done
  log "gave up waiting for: $1"
  return 1
}

socat PTY,link="$scratch/program",raw,echo=0 PTY,link="$scratch/device",raw,echo=0 &
socat_pid=$!
wait_for '[[ -e $scratch/program && -e $scratch/device ]]'
ln -sfn "$(readlink -f "$scratch/program")" "$WINEPREFIX/dosdevices/com8"
ln -sfn "$(readlink -f "$scratch/device")" "$WINEPREFIX/dosdevices/com9"

# Job control on: a background job of a script would otherwise start with SIGINT ignored.
set -m
wine "$build/tools/pexilo-sim.exe" --port COM9 --log "$scratch/sim.log" >"$scratch/sim.out" \
  2>"$scratch/sim.err" &
sim_pid=$!
set +m
# Its first line names the port once it serves it.
wait_for 'grep -q "^COM9" "$scratch/sim.out"' || { cat "$scratch/sim.err" >&2; exit 1; }
log "pexilo-sim.exe serves COM9"

PEXILO_TEST_SIM_PORT=COM8 wine "$build/tests/windows/win_simulator_tests.exe"

kill -INT "$sim_pid"
status=0
wait "$sim_pid" || status=$?
sim_pid=
failed=0
if [[ $status -ne 0 ]]; then
  log "pexilo-sim.exe ended with $status on Ctrl+C"
  failed=1
fi
if ! grep -q ' INFO stopping on Ctrl+C$' "$scratch/sim.log"; then
  log "the transcript does not end on Ctrl+C"
  failed=1
fi
if [[ $failed -ne 0 ]]; then
  tail -n 20 "$scratch/sim.log" >&2
  exit 1
fi
log "pexilo-sim.exe ended cleanly on Ctrl+C"
