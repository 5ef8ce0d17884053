#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's command for trying the window without a board, scripts/try.sh, in a copy of the tree
# (so that the checkout's own build/ is left alone), on the X server in DISPLAY: it builds the program
# and the simulated board and starts the window in a mount namespace of its own, with the board in its
# port list. The test then picks the first sample folder and presses FLASH with the keyboard, answers
# the "Success" box, ends the program, and reads what the command says the board received: the image
# that the window wrote, byte for byte, and the LED's blink that the image's name gives.
# Usage: try_test.sh SOURCE_DIR COPY_DIR
set -euo pipefail
source_dir=$1
copy=$2
try_pid=
program_pid=
cleanup() {
  [[ -z $program_pid ]] || kill "$program_pid" 2>/dev/null || true
  if [[ -n $try_pid ]]; then
    kill "$try_pid" 2>/dev/null || true
    wait "$try_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ -f $copy/try.log ]] && cat "$copy/try.log" >&2
  exit 1
}

source "$(dirname "$0")/copy_tree.sh"
source "$(dirname "$0")/try_report.sh"
copy_tree "$source_dir" "$copy" build

QT_QPA_PLATFORM=xcb "$copy/scripts/try.sh" >"$copy/try.log" 2>&1 &
try_pid=$!
# The first run builds the program and the board on every core; the command names the board's port
# before it starts the window.
for _ in $(seq 6000); do
  grep -q "^The simulated board is " "$copy/try.log" && break
  kill -0 "$try_pid" 2>/dev/null || break
  sleep 0.1
done
if grep -q 'has no /dev/ttyS\* port that the simulated board can stand in for' "$copy/try.log"; then
  # Every built-in port of this machine is a UART of the 8250 driver, which none can stand in for.
  echo "SKIP: $(tail -n1 "$copy/try.log")"
  exit 77
fi
window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Tavrelle$' | head -n1) ||
  fail "no window titled Tavrelle showed"
program_pid=$(xdotool getwindowpid "$window")
[[ $(readlink "/proc/$program_pid/exe") == "$copy/build/app/tavrelle" ]] ||
  fail "scripts/try.sh started $(readlink "/proc/$program_pid/exe")"
[[ $(readlink "/proc/$program_pid/ns/mnt") != $(readlink /proc/self/ns/mnt) ]] ||
  fail "the program runs in the test's own mount namespace"
port=$(sed -n 's/^The simulated board is \(.*\) in the window.s COM Port list\.$/\1/p' "$copy/try.log")
[[ $port == /dev/ttyS* ]] || fail "scripts/try.sh named no port for the board"
device_before=$(stat -c %t:%T "$port")
echo "ok: scripts/try.sh started the window in a mount namespace of its own, the board as $port"

# The window starts with the focus on the port box: two Tabs reach the folder box, whose first folder
# Down picks, and four more FLASH, past the image box, Reload Firmware and Browse HEX Manually.
xdotool windowfocus --sync "$window"
xdotool key Tab Tab Down Tab Tab Tab Tab space
box=$(timeout 120 xdotool search --sync --onlyvisible --name '^Success$' | head -n1) ||
  fail "FLASH showed no Success box"
xdotool windowfocus --sync "$box"
xdotool key Return
kill -TERM "$program_pid"
program_pid=
status=0
timeout 120 tail --pid="$try_pid" -f /dev/null || fail "scripts/try.sh did not end after the window"
wait "$try_pid" || status=$?
try_pid=
((status == 0)) || fail "scripts/try.sh exited with $status"
echo "ok: FLASH on the board in the window's list succeeded"

[[ $(stat -c %t:%T "$port") == "$device_before" ]] || fail "the machine's $port was changed"
check_try_report "$copy/try.log" "$source_dir/samples/firmware"
