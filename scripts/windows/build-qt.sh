#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (MinGW) from Debian's own qt6-base source into a cache folder
# outside the repository, and prints that folder. A build of the same Qt version with the same
# options is reused; a change of either builds anew. Logs go to standard error.
#
#   PEXILO_WINDOWS_CACHE  the cache folder (default ~/.cache/pexilo-windows)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${PEXILO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pexilo-windows}
log() { echo "build-qt: $*" >&2; }

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# The source package needs deb-src entries for the mirrors the machine already uses.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  log "adding deb-src entries for the configured mirrors"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -e "$f" ]] && sed -E 's/^Types:.*$/Types: deb-src/' "$f" && echo
    done
  } | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/pexilo-deb-src.sources >/dev/null
  if [[ -f /etc/apt/sources.list ]]; then
    sed -nE 's/^deb (.*)$/deb-src \1/p' /etc/apt/sources.list |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/pexilo-deb-src.list >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get update -qq >&2
fi
"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix qt6-base-dev-tools dpkg-dev >&2

version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
options=(
  -release -shared -nomake examples -nomake tests
  -no-opengl -no-dbus -no-feature-vulkan -no-feature-sql -no-feature-network
  -no-feature-printsupport -no-feature-concurrent -no-feature-xml -no-zstd
  # Qt's own copies: nothing beyond Qt's DLLs to ship (Wine brings a MinGW zlib along).
  -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
  # Debian's source drops the wintab headers and MinGW has none.
  -no-feature-tabletevent
)
stamp=$({
  echo "$version"
  printf '%s\n' "${options[@]}"
  cat "$here/mingw-w64.cmake"
} | sha256sum | cut -c1-12)
prefix="$cache/qt-${version%%+*}-$stamp"
if [[ -f "$prefix/.complete" ]]; then
  log "reusing $prefix"
  echo "$prefix"
  exit 0
fi

log "building Qt $version for Windows into $prefix (35-40 minutes on two cores)"
rm -rf "$cache/src" "$cache/build"
mkdir -p "$cache/src" "$cache/build"
(cd "$cache/src" && apt-get source -qq "qt6-base=$version" >&2)
source_dir=$(find "$cache/src" -maxdepth 1 -mindepth 1 -type d -name 'qt6-base-*' | head -n1)
cd "$cache/build"
"$source_dir/configure" -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr "${options[@]}" \
  -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >&2
nice cmake --build . --parallel "$(nproc)" >&2
cmake --install . >&2
touch "$prefix/.complete"
# Older builds and the sources are not needed any more.
find "$cache" -mindepth 1 -maxdepth 1 ! -path "$prefix" -exec rm -rf {} +
log "done: $prefix"
echo "$prefix"
