#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds with warnings as errors and runs every test; non-zero on any failure.
# Extra arguments go to ctest (for instance -L e2e, or -LE e2e).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
"$root/scripts/setup.sh" "$build_dir" -DTAVRELLE_WERROR=ON
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" "$@"
