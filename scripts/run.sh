#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and running need, builds the program alone, lays out a resource base with
# the sample library and starts Tavrelle in it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-program"
"$root/scripts/setup.sh" program
"$root/scripts/lay-out-resources.sh" "$build_dir/resource-base"
cd "$build_dir/resource-base"
exec "$build_dir/app/tavrelle"
