#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Everything labelled windows, under Wine: builds the Windows ZIP from the source tarballs in SOURCES
# (scripts/build-windows.sh, which installs the missing packages), runs its tests from the Linux build
# (build/, test preset windows-release) against the simulated board, then builds the test suite for
# Windows in build-windows-tests/ and runs it, also after a failed release test, so that one run tells
# both. The Linux suite (scripts/test.sh) runs none of these. Non-zero on any failure.
# Usage: test-windows.sh SOURCES [extra ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(($# >= 1)) || { echo "usage: test-windows.sh SOURCES [ctest arguments...]" >&2; exit 1; }
sources=$1
shift
jobs=${TAVRELLE_JOBS:-$(nproc)}
"$root/scripts/build-windows.sh" "$sources"
"$root/scripts/setup.sh" default
# The package managers' manifest schemas lie beside the tarballs.
TAVRELLE_MANIFEST_SCHEMAS=$(cd "$sources" && pwd)/schemas
export TAVRELLE_MANIFEST_SCHEMAS
release_status=0
(cd "$root" && ctest --preset windows-release --parallel "$jobs" "$@") || release_status=$?

# The Windows build of the suite (preset windows-tests) uses the same cached Qt and avrdude as the ZIP,
# and the Linux build's simulated board. A build folder made for another Qt starts afresh, since CMake
# keeps the toolchain of a folder's first configure.
cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null; }
toolchain=$(cached "$root/build-windows-work" CMAKE_TOOLCHAIN_FILE)
export TAVRELLE_WINDOWS_QT=${toolchain%/lib/cmake/Qt6/qt.toolchain.cmake}
TAVRELLE_WINDOWS_AVRDUDE=$(cached "$root/build-windows-work" TAVRELLE_AVRDUDE_DIR)
export TAVRELLE_WINDOWS_AVRDUDE
build_dir=$root/build-windows-tests
[[ $(cached "$build_dir" CMAKE_TOOLCHAIN_FILE) == "$toolchain" ]] || rm -rf "$build_dir"
cd "$root"
cmake --preset windows-tests
cmake --build --preset windows-tests --parallel "$jobs"
ctest --preset windows-tests --parallel "$jobs" "$@"
if ((release_status)); then
  echo "The Windows release's tests failed (ctest --preset windows-release, above)." >&2
  exit "$release_status"
fi
