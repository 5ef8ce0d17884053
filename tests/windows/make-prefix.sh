#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Wine prefix that one run of the Windows suite shares: a proper default font, COM ports mapped to
# terminals, and no debugger for a crashing program; empties the run's folder, and starts the X server on
# which Wine opens console windows (its number goes into RUN_DIR/display, for wine-run.sh), and
# DESKTOP_KEEPER (desktop_keeper.cpp), which holds the desktop until the run's end.
# Usage: make-prefix.sh PREFIX RUN_DIR DESKTOP_KEEPER PORT=DEVICE...
set -euo pipefail
prefix=$1
run_dir=$2
keeper=$3
shift 3
export WINEPREFIX=$prefix WINEDEBUG=-all
bounded() { timeout --kill-after=10s 300 "$@"; }

"$(dirname "$0")/stop-prefix.sh" "$prefix" "$run_dir"
rm -rf "$prefix" "$run_dir"
mkdir -p "$run_dir"

# Whether a program has written FILE within SECONDS: written FILE SECONDS.
written() {
  for _ in $(seq $(($2 * 100))); do
    [[ -s $1 ]] && return 0
    sleep 0.01
  done
  return 1
}

# Marked, so that stop-prefix.sh knows it from a later process that has its number; -noreset for the
# reason on_xvfb.sh gives.
TAVRELLE_XVFB_OF=$run_dir Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$run_dir/display" >/dev/null 2>&1 &
echo $! >"$run_dir/xvfb.pid"
written "$run_dir/display" 10 || { echo "make-prefix.sh: Xvfb did not start" >&2; exit 1; }
display=$(cat "$run_dir/display")
[[ $display =~ ^[0-9]+$ ]] || { echo "make-prefix.sh: no display number in $run_dir/display: '$display'" >&2; exit 1; }
export DISPLAY=:$display
# Consoles need the X server; making the prefix does not, and is slower with it.
DISPLAY= bounded wineboot -i
# Without it, line edits draw their text out of view.
cp /usr/share/wine/fonts/tahoma*.ttf "$prefix/drive_c/windows/Fonts/"

for mapping in "$@"; do
  bounded wine reg add 'HKLM\Software\Wine\Ports' /v "${mapping%%=*}" /d "${mapping#*=}" /f >/dev/null
done
# A crash then ends the program at once with its exception code, as on Windows without a debugger, and
# no dialog waits for a user. Wine's own debugger would otherwise take seconds to write a backtrace of
# the stand-in's deliberate crash into the test's output.
bounded wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d "" /f >/dev/null
# Wine reads the port mapping when its server starts. The server, Wine's own services and the desktop
# then stay up for the whole run, started here with no output of their own: any of them that a test's
# program started would keep that test's output open, and ctest waiting on it, until it ended.
bounded wineserver -k || true
bounded wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
wine "$keeper" </dev/null >"$run_dir/desktop-keeper" 2>/dev/null &
written "$run_dir/desktop-keeper" 300 || true
# The C runtime ends a line with a carriage return.
[[ $(tr -d '\r' <"$run_dir/desktop-keeper") == ready ]] ||
  { echo "make-prefix.sh: $keeper did not take the desktop" >&2; exit 1; }
