#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds with warnings as errors and runs the Linux suite, every test but the
# Windows release's (label windows, run by scripts/test-windows.sh); non-zero on any failure.
# Extra arguments go to ctest (for instance -L e2e, or -LE e2e).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" default
cd "$root"
ctest --preset default --parallel "$(nproc)" "$@"
