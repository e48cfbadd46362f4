#!/usr/bin/env bash
# Makes the Windows installer, pexilo-commander-<version>-win64.exe, with CPack's NSIS
# generator: the three programs, Qt's DLLs with the qwindows platform plugin, and the MinGW
# runtime; a Start-menu entry and an uninstaller. Builds only what it ships. Runs on a fresh
# Debian 12 machine, as root or as a user with sudo for the packages.
#
#   PEXILO_WINDOWS_PACKAGE_BUILD  the build folder (default build-windows-package)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${PEXILO_WINDOWS_PACKAGE_BUILD:-$root/build-windows-package}

"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix nsis
qt=$("$here/build-qt.sh")
export PEXILO_QT_WINDOWS=$qt

# EmbedIcon runs on this machine while building.
host_build=$root/build
if [[ ! -x "$host_build/app/EmbedIcon" ]]; then
  cmake -S "$root" -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPEXILO_BUILD_BENCH=OFF >&2
  cmake --build "$host_build" -j"$(nproc)" --target EmbedIcon
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPEXILO_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
  -DPEXILO_HOST_BUILD="$host_build"
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack)
ls "$build"/pexilo-commander-*-win64.exe
