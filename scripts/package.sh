#!/usr/bin/env bash
# Builds the Debian package pexilo-commander_<version>_amd64.deb into the repository's top
# folder with CPack, then checks it: lintian (no errors), the desktop entry and the metainfo
# as installed, and a trial of the unpacked package as a user who may not write beside it (the
# window started and closed under a virtual X server, the simulator, the settings in that user's
# configuration folder). Runs as root or as a user with sudo for the packages, from any folder;
# builds only what the package holds, and the one test the trial runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" lintian desktop-file-utils appstream help2man dpkg-dev \
  librsvg2-bin util-linux

build="$root/build-package"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEXILO_BUILD_BENCH=OFF \
  "${launcher[@]}"
cmake --build "$build" -j"$(nproc)" --target Tessivo pexilo pexilo-sim pexilo_install_files \
  app_tests
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pexilo-commander_*_amd64.deb)
cp "$deb" "$root/"
deb="$root/$(basename "$deb")"
echo "== package: $deb"
dpkg-deb -f "$deb"
dpkg-deb -c "$deb" | awk '{print $1, $6}'

echo "== lintian"
# Root may run lintian; its report is what counts, errors fail the script.
lintian --allow-root --tag-display-limit 0 "$deb" | tee "$build/lintian.txt" || true
if grep -q '^E:' "$build/lintian.txt"; then
  echo "lintian reports errors" >&2
  exit 1
fi

trial=$(mktemp -d)
trap 'rm -rf "$trial"' EXIT
chmod 755 "$trial"
dpkg-deb -x "$deb" "$trial/root"
id=io.github.pexilo.commander
echo "== desktop-file-validate"
desktop-file-validate "$trial/root/usr/share/applications/$id.desktop"
echo "== appstreamcli validate"
appstreamcli validate --no-net "$trial/root/usr/share/metainfo/$id.metainfo.xml"

home="$trial/home"
mkdir -p "$home"
bin="$trial/root/usr/bin"
# The trial's user must not write beside the program: root runs it as nobody (who may not reach
# the build folder in a private home either, so the test program is copied), anyone else as
# themselves with the unpacked folder made read-only.
cp "$build/tests/app/app_tests" "$trial/"
chmod 755 "$trial/app_tests"
if [[ $(id -u) -eq 0 ]]; then
  echo "== trial as nobody, from the unpacked package"
  chown 65534:65534 "$home"
  as_user() {
    setpriv --reuid=65534 --regid=65534 --clear-groups \
      env -i PATH="$trial/root/usr/bin:/usr/bin:/bin" HOME="$home" LANG=C.UTF-8 "$@"
  }
else
  echo "== trial as $(id -un), from the unpacked package made read-only"
  chmod a-w "$bin"
  trap 'chmod -R u+w "$trial"; rm -rf "$trial"' EXIT
  as_user() {
    env -i PATH="$trial/root/usr/bin:/usr/bin:/bin" HOME="$home" LANG=C.UTF-8 "$@"
  }
fi
as_user "$bin/pexilo-sim" --program-version
if [[ -x "$bin/pexilo" ]]; then
  as_user "$bin/pexilo" --version
  printf '\x01\x0a\x02\x14\xff\x00' > "$trial/blink.pxo"
  chmod 644 "$trial/blink.pxo"
  as_user "$bin/pexilo" show "$trial/blink.pxo"
fi
# The simulator answers a Connect on the port the window is given in its settings.
sim_out="$trial/sim.out"
as_user "$bin/pexilo-sim" --link "$home/pexilo-port" --log "$home/sim.log" > "$sim_out" &
sim=$!
for _ in $(seq 50); do [[ -s "$sim_out" ]] && break; sleep 0.1; done
[[ -s "$sim_out" ]] || { echo "the simulator did not start" >&2; exit 1; }
if [[ -x "$bin/pexilo" ]]; then
  as_user "$bin/pexilo" info -p "$home/pexilo-port"
fi
# The window's start-and-close test, run against the installed Tessivo; its folder is
# root's, so the settings must land in nobody's configuration folder.
as_user QT_QPA_PLATFORM=offscreen PEXILO_TESSIVO="$bin/Tessivo" \
  "$trial/app_tests" --gtest_filter='StartAndCloseTest.WindowComesUp*'
kill "$sim"
wait "$sim" || true
settings="$home/.config/pexilo-commander/terminal.ini"
[[ -f "$settings" ]] || { echo "no settings at $settings" >&2; exit 1; }
echo "settings written to $settings (owner $(stat -c %U "$settings"))"
[[ ! -e "$bin/terminal.ini" ]] || { echo "settings beside the installed program" >&2; exit 1; }
echo "== $deb is good"
