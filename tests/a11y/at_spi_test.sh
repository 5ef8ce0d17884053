#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts PROGRAM (at_spi_window) on the X server in DISPLAY and a session bus of its own, with Qt's
# AT-SPI bridge on, in a resource base with two library folders, and lets READER (read_window.py) use
# it as a screen reader does. Everything started here ends with it; the whole run is bounded in time.
set -euo pipefail
program=$1
reader=$2
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT

mkdir -p "$base/firmware/Blink" "$base/firmware/Other"
touch "$base/firmware/Blink/slow.hex" "$base/firmware/Other/x.hex"

export QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# Under AddressSanitizer: xkbcommon hands strndup key names that end at their length, not at a NUL,
# which strndup allows; the strict string check would read on past them.
if [[ -n ${ASAN_OPTIONS:-} ]]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"
fi
cd "$base"
# The session bus starts the accessibility bus on demand and ends with this command. The reader runs
# on the system's Python, for which Debian builds pyatspi.
timeout 120 dbus-run-session -- bash -c '
  "$1" "$3" &
  pid=$!
  trap "kill $pid 2>/dev/null; wait $pid 2>/dev/null" EXIT
  /usr/bin/python3 "$2" "$pid"
' at_spi_test "$program" "$reader" "$base/elsewhere/manual.hex"
