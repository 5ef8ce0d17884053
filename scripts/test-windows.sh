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
# Under Wine 8 a test fails now and then for no fault of the program's: in about one run of the
# suite in ten, a test program faults in Qt Core when a child ends (a thread-pool callback of
# QProcess's notifiers posts to a notifier just deleted, which Windows' thread pool rules out), and in
# one of six runs on two cores the ZIP's window never came up.
# A test is tried up to twice more; one that fails three times is a failure, and a planted fault fails
# every time.
retry=(--repeat until-pass:3)

"$root/scripts/build-windows.sh" "$sources"
"$root/scripts/test.sh" -L '^windows$' --no-tests=error "${retry[@]}" "$@"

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
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" -L windows --no-tests=error "${retry[@]}" "$@"
