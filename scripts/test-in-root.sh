#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's test command on another Debian release than the machine's: scripts/test.sh in a fresh
# Debian root of SUITE (scripts/debian-root.sh), on a copy of the tree as a fresh clone would have it,
# in build-root-SUITE/tree (its build folder is kept from run to run, so that a second run builds only
# what changed). Extra arguments go to ctest. Non-zero on any failure.
# Usage: test-in-root.sh SUITE [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(($# >= 1)) || { echo "usage: test-in-root.sh SUITE [ctest arguments...]" >&2; exit 1; }
suite=$1
shift
work=$root/build-root-$suite
tree=$work/tree

mkdir -p "$work"
rm -rf "$work/build.kept"
[[ ! -d $tree/build ]] || mv "$tree/build" "$work/build.kept"
rm -rf "$tree"
"$root/scripts/copy-tree.sh" "$tree"
[[ ! -d $work/build.kept ]] || mv "$work/build.kept" "$tree/build"

lists=("$root"/scripts/debian-packages{,-test,-fresh-clone}.txt)
exec "$root/scripts/debian-root.sh" run "$suite" amd64 --lists "${lists[@]}" -- \
  bash -c 'cd "$1" && shift && exec scripts/test.sh "$@"' test-in-root "$tree" "$@"
