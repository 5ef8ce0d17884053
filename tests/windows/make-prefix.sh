#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Wine prefix that one run of the Windows suite shares: a proper default font, COM ports mapped to
# terminals, and no debugger for a crashing program. Also empties the run's folder of board port links.
# Usage: make-prefix.sh PREFIX RUN_DIR PORT=DEVICE...
set -euo pipefail
prefix=$1
run_dir=$2
shift 2
export WINEPREFIX=$prefix WINEDEBUG=-all
bounded() { timeout --kill-after=10s 300 "$@"; }

[[ -d $prefix ]] && bounded wineserver -k || true
rm -rf "$prefix" "$run_dir"
mkdir -p "$run_dir"
bounded wineboot -i
# Without it, line edits draw their text out of view.
cp /usr/share/wine/fonts/tahoma*.ttf "$prefix/drive_c/windows/Fonts/"

for mapping in "$@"; do
  bounded wine reg add 'HKLM\Software\Wine\Ports' /v "${mapping%%=*}" /d "${mapping#*=}" /f >/dev/null
done
# A crash then ends the program with its exception code, as on Windows without a registered debugger,
# instead of starting winedbg.
bounded wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null
# Wine reads the port mapping when its server starts.
bounded wineserver -k || true
bounded wineserver -w
