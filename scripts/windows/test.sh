#!/usr/bin/env bash
# Cross-builds everything for 64-bit Windows and runs it under Wine: the Windows units' tests,
# pexilo.exe against the simulator on a pseudo-terminal mapped as a COM port, and the installer
# with the window on a virtual X server. Qt for Windows comes from build-qt.sh (built once,
# then cached). Runs on a fresh Debian 12 machine; installs what it needs.
#
#   PEXILO_WINDOWS_BUILD  the build folder (default build-windows in the repository)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${PEXILO_WINDOWS_BUILD:-$root/build-windows}
log() { echo "windows: $*" >&2; }

"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix wine wine64 nsis socat xdotool \
  x11-apps imagemagick
qt=$("$here/build-qt.sh")
export PEXILO_QT_WINDOWS=$qt

# The tools that run on this machine while building (EmbedIcon) and the simulator the programs
# are tested against: from a native build.
host_build=$root/build
if [[ ! -x "$host_build/app/EmbedIcon" || ! -x "$host_build/tools/pexilo-sim" ]]; then
  cmake -S "$root" -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPEXILO_BUILD_BENCH=OFF >&2
  cmake --build "$host_build" -j"$(nproc)" --target EmbedIcon pexilo-sim pexilo
fi

log "cross-building into $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
  -DPEXILO_HOST_BUILD="$host_build" -DCMAKE_CROSSCOMPILING_EMULATOR=wine >&2
# Every warning of our own code fails the build, as the Linux builds would show it.
cmake --build "$build" -j"$(nproc)" 2>&1 | tee "$build/build.log"
if grep -E '(warning|Warning):' "$build/build.log" | grep -v '/googletest/'; then
  log "the Windows build has warnings"
  exit 1
fi

# A Wine prefix of its own, made anew for each run; its server stays up so that programs start
# fast and it never takes a pseudo-terminal as its controlling terminal.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -f -p >"$build/wineserver.log" 2>&1 &
scratch=$(mktemp -d)
peers=()
cleanup() {
  for pid in "${peers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
log "Wine prefix ready"

# COM5 echoes, COM6 hangs up after its first byte, COM7 is the simulated device.
map_port() {
  ln -sfn "$2" "$WINEPREFIX/dosdevices/${1,,}"
  wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\Pexilo$1" /t REG_SZ /d "$1" /f \
    >/dev/null 2>&1
}
python3 "$root/tests/windows/pty_peer.py" echo "$scratch/echo" & peers+=($!)
python3 "$root/tests/windows/pty_peer.py" hangup "$scratch/hangup" & peers+=($!)
for link in echo hangup; do
  for _ in $(seq 100); do [[ -e "$scratch/$link" ]] && break; sleep 0.05; done
done
map_port COM5 "$scratch/echo"
map_port COM6 "$scratch/hangup"
export PEXILO_TEST_ECHO_PORT=COM5 PEXILO_TEST_HANGUP_PORT=COM6 PEXILO_TEST_SIM_PORT=COM7

log "unit tests under Wine"
ctest --test-dir "$build" --output-on-failure

log "pexilo.exe and the window under Wine"
python3 "$root/tests/windows/e2e.py" --build "$build" --host-build "$host_build" \
  --scratch "$scratch"
log "all Windows tests passed"
