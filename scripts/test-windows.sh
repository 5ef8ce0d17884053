#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The test suite built for Windows and run under Wine (label windows), in build-windows-tests/. Builds what
# it needs first: the Windows ZIP with its cached Qt and avrdude (scripts/build-windows.sh, which installs
# the missing packages) and the Linux build's simulated board. Non-zero on any failure.
# Usage: test-windows.sh SOURCES [ctest arguments...]   (SOURCES: the folder of source tarballs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(($# >= 1)) || {
  echo "usage: test-windows.sh SOURCES [ctest arguments...]" >&2
  exit 1
}
sources=$1
shift
jobs=${TAVRELLE_JOBS:-$(nproc)}

"$root/scripts/build-windows.sh" "$sources"
windows_cache=$root/build-windows/CMakeCache.txt
cached() { sed -n "s/^$1:[A-Z]*=//p" "$windows_cache"; }

# The simulated board is a Linux program, from the ordinary build.
linux_build=$root/build
[[ -f $linux_build/CMakeCache.txt ]] ||
  cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELLE_WERROR=ON
cmake --build "$linux_build" --parallel "$jobs" --target board-sim

build_dir=$root/build-windows-tests
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELLE_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$(cached CMAKE_TOOLCHAIN_FILE)" -DQT_CHAINLOAD_TOOLCHAIN_FILE="$(cached QT_CHAINLOAD_TOOLCHAIN_FILE)" \
  -DTAVRELLE_AVRDUDE_DIR="$(cached TAVRELLE_AVRDUDE_DIR)" -DTAVRELLE_BOARD_SIM="$linux_build/tools/board-sim/board-sim"
cmake --build "$build_dir" --parallel "$jobs"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" -L windows "$@"
