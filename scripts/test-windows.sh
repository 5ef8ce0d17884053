#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows ZIP from the source tarballs in SOURCES, then runs its test under Wine (label
# windows) against the simulated board of the Linux build; non-zero on any failure.
# Usage: test-windows.sh SOURCES [extra ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(($# >= 1)) || { echo "usage: test-windows.sh SOURCES [ctest arguments...]" >&2; exit 1; }
sources=$1
shift
"$root/scripts/build-windows.sh" "$sources"
"$root/scripts/test.sh" -L '^windows$' --no-tests=error "$@"
