#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by run.sh and the test commands: installs the Debian packages that are missing, then
# configures and builds with one of the configure presets of CMakePresets.json.
# Usage: setup.sh PRESET [extra cmake arguments...]
# The presets "program" and "package" build without the tests and need only the packages that building
# and running need; every other preset needs the packages that testing adds as well.
# Each preset has a build folder of its own, so that switching between them rebuilds nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(($# >= 1)) || { echo "usage: setup.sh PRESET [cmake arguments...]" >&2; exit 1; }
preset=$1
shift
lists=("$root/scripts/debian-packages.txt")
case $preset in
program | package) ;;
*) lists+=("$root/scripts/debian-packages-test.txt") ;;
esac

"$root/scripts/install-packages.sh" "${lists[@]}"

cd "$root"
cmake --preset "$preset" "$@"
cmake --build --preset "$preset" --parallel "$(nproc)"
