#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's first command, scripts/run.sh, in a copy of the tree (so that the checkout's own
# build-program/ is left alone), on the X server in DISPLAY: it builds the program, lays out its
# resource base in build-program/resource-base/ (a fresh copy of the sample library: what was there
# before goes) and starts the window there. FLASH_IN_BASE, started in that base as the program is,
# then flashes a sample of its library on the simulated board through the avrdude and configuration
# file that the base names.
# Usage: run_from_source_test.sh SOURCE_DIR COPY_DIR FLASH_IN_BASE
set -euo pipefail
source_dir=$1
copy=$2
flash_in_base=$3
program_pid=
cleanup() {
  if [[ -n $program_pid ]]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

source "$(dirname "$0")/copy_tree.sh"
copy_tree "$source_dir" "$copy" build-program
base=$copy/build-program/resource-base
# Left from an earlier start, or put there by a user: the next start replaces the library.
mkdir -p "$base/firmware/Stale"
echo ":00000001FF" >"$base/firmware/Stale/old.hex"

# The build alone first, so that a failure of it is told as one.
"$copy/scripts/setup.sh" program >"$copy/setup.log" 2>&1 || { cat "$copy/setup.log" >&2; fail "the build failed"; }

QT_QPA_PLATFORM=xcb "$copy/scripts/run.sh" >"$copy/run.log" 2>&1 &
program_pid=$!
window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Tavrelle$' | head -n1) ||
  { cat "$copy/run.log" >&2; fail "no window titled Tavrelle showed"; }
[[ $(xdotool getwindowpid "$window") == "$program_pid" ]] || fail "the window is not scripts/run.sh's program"
[[ $(readlink "/proc/$program_pid/exe") == "$copy/build-program/app/tavrelle" ]] ||
  fail "scripts/run.sh started $(readlink "/proc/$program_pid/exe")"
[[ $(readlink "/proc/$program_pid/cwd") == "$base" ]] ||
  fail "the program started in $(readlink "/proc/$program_pid/cwd"), not in $base"
echo "ok: scripts/run.sh built the program and started its window in $base"

[[ $base/avrdude/avrdude -ef $(command -v avrdude) ]] || fail "avrdude/avrdude is not the system's avrdude"
[[ -f $base/avrdude/avrdude.conf ]] || fail "avrdude/avrdude.conf is no file"
diff -r "$source_dir/samples/firmware" "$base/firmware" || fail "firmware/ is not the sample library"
echo "ok: the resource base holds the system's avrdude and the sample library"

(cd "$base" && QT_QPA_PLATFORM=offscreen "$flash_in_base") || fail "FLASH in the resource base failed"
echo "ok: a FLASH in the resource base wrote the board"
