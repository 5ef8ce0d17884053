#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows test program under Wine in the suite's shared prefix, so that ctest runs it as it runs a
# Linux one. A run that outlives its bound is killed, whatever Wine is waiting for.
# Usage: wine-run.sh PREFIX RUN_DIR DLL_DIRS PROGRAM [ARGUMENTS...]   (DLL_DIRS: Linux folders, colon-separated)
set -euo pipefail
export WINEPREFIX=$1
# Wine opens console windows on the run's X server; the tests themselves draw offscreen.
display=$(cat "$2/display")
[[ $display =~ ^[0-9]+$ ]] || { echo "wine-run.sh: no display number in $2/display: '$display'" >&2; exit 1; }
export DISPLAY=:$display
IFS=: read -ra dll_dirs <<<"$3"
shift 3
WINEPATH=$(printf 'Z:%s;' "${dll_dirs[@]}")
export WINEPATH=${WINEPATH%;}
# Wine keeps Linux's QT_ variables from Windows programs, and hands on WINEQT_ ones under the QT_ name.
for name in $(compgen -e); do
  [[ $name == QT_* ]] && export "WINE$name=${!name}"
done
export WINEDEBUG=${WINEDEBUG:--all}
exec timeout --kill-after=10s "${TAVRELLE_WINE_TIMEOUT:-900}" wine "$@"
