#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Everything labelled windows, under Wine: builds the Windows ZIP from the source tarballs in SOURCES
# (scripts/build-windows.sh, which installs the missing packages), runs its test from the Linux build
# against the simulated board, then builds the test suite for Windows in build-windows-tests/ and runs it.
# Non-zero on any failure.
# Usage: test-windows.sh SOURCES [extra ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(($# >= 1)) || { echo "usage: test-windows.sh SOURCES [ctest arguments...]" >&2; exit 1; }
sources=$1
shift
jobs=${TAVRELLE_JOBS:-$(nproc)}
"$root/scripts/build-windows.sh" "$sources"
"$root/scripts/test.sh" -L '^windows$' --no-tests=error "$@"

# The Windows build of the suite uses the same cached Qt and avrdude as the ZIP, and the Linux build's
# simulated board.
windows_cache=$root/build-windows-work/CMakeCache.txt
cached() { sed -n "s/^$1:[A-Z]*=//p" "$windows_cache"; }
build_dir=$root/build-windows-tests
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELLE_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$(cached CMAKE_TOOLCHAIN_FILE)" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$(cached QT_CHAINLOAD_TOOLCHAIN_FILE)" \
  -DTAVRELLE_AVRDUDE_DIR="$(cached TAVRELLE_AVRDUDE_DIR)" \
  -DTAVRELLE_THIRD_PARTY_LICENSES="$(cached TAVRELLE_THIRD_PARTY_LICENSES)" \
  -DTAVRELLE_BOARD_SIM="$root/build/tools/board-sim/board-sim"
cmake --build "$build_dir" --parallel "$jobs"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" -L windows --no-tests=error "$@"
