#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts PROGRAM (at_spi_window) on the X server in DISPLAY and a session bus of its own, with Qt's
# AT-SPI bridge on, in a resource base with three library folders (one named like markup) and STAND_IN (fake_avrdude) as its
# avrdude, which takes its time, and lets READER (read_window.py) use it as a screen reader does.
# Everything started here ends with it; the whole run is bounded in time.
# Usage: at_spi_test.sh PROGRAM READER STAND_IN
set -euo pipefail
program=$1
reader=$2
stand_in=$3
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT

mkdir -p "$base/firmware/Blink" "$base/firmware/Other" "$base/firmware/<b>v2 fw" "$base/avrdude" "$base/elsewhere"
touch "$base/firmware/Blink/slow.hex" "$base/firmware/Other/x.hex" "$base/firmware/<b>v2 fw/fw.hex" \
  "$base/elsewhere/manual.hex"
cp "$stand_in" "$base/avrdude/avrdude"
echo "# not read by the stand-in" >"$base/avrdude/avrdude.conf"
# Long enough for the reader to look at every control and to click and type during the flash.
echo "wait 8000 0" >"$base/avrdude/behaviour"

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
  /usr/bin/python3 "$2" "$pid" "$4"
' at_spi_test "$program" "$reader" "$base/elsewhere/manual.hex" "$base/avrdude"
