#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's command for trying the Windows program without a board, scripts/try.sh --windows, in a
# copy of the tree (so that the checkout's own build folders are left alone), on the X server in
# DISPLAY. It builds the Windows ZIP and the simulated board and starts the ZIP's program under Wine
# in a prefix of its own, with the board in its port list. The test picks the port that the command
# names and the first sample folder and presses FLASH with the keyboard, answers the "Success" box,
# closes the window as a user does, and reads what the command says the board received. Then the
# command is started again and ended with Ctrl+C while the window is open. Both times the board, the
# prefix's programs and the command's files go with it.
# Usage: try_windows_test.sh ROOT COPY_DIR   (exits 77 where no release was built)
set -euo pipefail
root=$1
copy=$2
try_pid=
prefix=
# A command that does not end on SIGTERM is killed with its process group (the board among it); what
# a faulty one left of its prefix is then ended with the prefix's server, and its folder goes.
cleanup() {
  if [[ -n $try_pid ]]; then
    kill "$try_pid" 2>/dev/null || true
    timeout 60 tail --pid="$try_pid" -f /dev/null || true
    kill -KILL -- "-$try_pid" 2>/dev/null || true
    wait "$try_pid" 2>/dev/null || true
  fi
  if [[ -n $prefix && -e $(dirname "$prefix") ]]; then
    WINEPREFIX=$prefix timeout 60 wineserver -k 2>/dev/null || true
    rm -rf "$(dirname "$prefix")"
  fi
}
trap cleanup EXIT
log=
fail() {
  echo "FAIL: $*" >&2
  [[ -z $log || ! -f $log ]] || cat "$log" >&2
  exit 1
}

# The tarballs, from the release's own source archive.
archives=("$root"/build-windows/*-source.tar.xz)
if [[ ! -f ${archives[0]} ]]; then
  echo "No release in $root/build-windows: run scripts/build-windows.sh first." >&2
  exit 77
fi
source "$root/tests/scripts/copy_tree.sh"
source "$root/tests/scripts/try_report.sh"
copy_tree "$root" "$copy" build
sources=$copy-third-party
rm -rf "$sources"
mkdir -p "$sources"
tar -xJf "${archives[0]}" -C "$sources" --strip-components=2 --wildcards '*/third-party/*'
# The copy is no checkout: its binaries get the checkout's time stamp.
SOURCE_DATE_EPOCH=$("$root/scripts/tree.sh" epoch "$root")
export SOURCE_DATE_EPOCH

# Starts the command, its output in the log NAME.log, in a process group of its own as a terminal
# starts it, and waits for its window. Sets try_pid, window, port (the COM name that the command
# says is the board's) and prefix (the Wine prefix that the window's program runs in).
start_try() {
  log=$copy/$1.log
  set -m
  "$copy/scripts/try.sh" --windows "$sources" >"$log" 2>&1 &
  try_pid=$!
  set +m
  # The first run builds the ZIP and the board; the command names the board's port before it starts
  # the window.
  for _ in $(seq 6000); do
    grep -q "^The simulated board is " "$log" && break
    kill -0 "$try_pid" 2>/dev/null || break
    sleep 0.1
  done
  port=$(sed -n 's/^The simulated board is \(COM[0-9]*\) in the window.s COM Port list\.$/\1/p' "$log")
  [[ -n $port ]] || fail "scripts/try.sh --windows named no COM port for the board"
  window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Tavrelle$' | head -n1) ||
    fail "no window titled Tavrelle showed"
  local pid program
  pid=$(xdotool getwindowpid "$window")
  program=$(tr '\0' '\n' <"/proc/$pid/cmdline" | head -n1)
  prefix=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^WINEPREFIX=//p')
  [[ -n $prefix && $prefix != "$HOME/.wine" ]] || fail "the program runs in the Wine prefix '$prefix'"
  [[ $program == "$(dirname "$prefix")/zip/tavrelle-"*-win64/tavrelle.exe ]] ||
    fail "the window is that of $program, not of the ZIP unpacked beside the prefix $prefix"
  echo "ok: scripts/try.sh --windows started $program in the prefix $prefix, the board as $port"
}

# What of the command still runs: a process of its prefix (each carries it in its environment), or
# one that names its folder, as the board names its flash file there.
left_running() {
  local work process
  work=$(dirname "$prefix")
  for process in /proc/[0-9]*; do
    if tr '\0' '\n' 2>/dev/null <"$process/environ" | grep -qxF "WINEPREFIX=$prefix" ||
      tr '\0' '\n' 2>/dev/null <"$process/cmdline" | grep -qF "$work/"; then
      printf '[%s] ' "$(tr '\0' ' ' 2>/dev/null <"$process/cmdline")"
    fi
  done
}

# Waits for the command's end; its status is then in status.
wait_for_try() {
  timeout 120 tail --pid="$try_pid" -f /dev/null ||
    fail "scripts/try.sh --windows did not end $1; running: $(left_running)"
  status=0
  wait "$try_pid" || status=$?
  try_pid=
}

# Nothing of the command's is left: its folder with the prefix and the unpacked ZIP, or a process.
check_nothing_left() {
  local left
  [[ ! -e $(dirname "$prefix") ]] || fail "scripts/try.sh --windows left $(dirname "$prefix") $1"
  left=$(left_running)
  [[ -z $left ]] || fail "scripts/try.sh --windows left running $1: $left"
  echo "ok: nothing of scripts/try.sh --windows is left $1"
}

start_try flashed
# The window starts with the focus on the port box, where typing the port's name picks it; two Tabs
# reach the folder box, whose first folder Down picks, and four more FLASH, past the image box, Reload
# Firmware and Browse HEX Manually.
xdotool windowfocus --sync "$window"
xdotool type --delay 40 "$port"
xdotool key Tab Tab Down Tab Tab Tab Tab space
box=$(timeout 120 xdotool search --sync --onlyvisible --name '^(Success|Flashing Failed|Error|COM Port Busy)$' |
  head -n1) || fail "FLASH showed no outcome box"
title=$(xdotool getwindowname "$box")
[[ $title == Success ]] || fail "FLASH on $port ended in the box \"$title\""
xdotool windowfocus --sync "$box"
xdotool key Return
# Closed as a user closes it, with the keyboard.
xdotool windowfocus --sync "$window"
xdotool key alt+F4
wait_for_try "after the window was closed"
((status == 0)) || fail "scripts/try.sh --windows exited with $status"
echo "ok: FLASH on the board in the window's list succeeded"
check_try_report "$log" "$copy/samples/firmware"
check_nothing_left "after the window was closed"

start_try interrupted
# Ctrl+C in the terminal: SIGINT to the command's process group.
kill -INT -- "-$try_pid"
wait_for_try "on Ctrl+C"
((status == 130)) || fail "scripts/try.sh --windows exited with $status on Ctrl+C"
check_nothing_left "after Ctrl+C"
