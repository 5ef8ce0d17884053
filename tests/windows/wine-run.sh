#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows test program under Wine in the suite's shared prefix, so that ctest runs it as it runs a
# Linux one. A run that outlives its bound is killed, whatever Wine is waiting for. The program's output
# and errors go through files, and this script ends when the program ends: a helper that Wine starts on the
# program's behalf inherits the program's output and may outlive it (Wine has been seen to keep a
# program's console host after the program), and ctest would wait on that helper's copy of its pipe.
# Usage: wine-run.sh PREFIX RUN_DIR DLL_DIRS PROGRAM [ARGUMENTS...]   (DLL_DIRS: Linux folders, colon-separated)
set -euo pipefail
export WINEPREFIX=$1
run_dir=$2
# Wine opens console windows on the run's X server; the tests themselves draw offscreen.
display=$(cat "$run_dir/display")
[[ $display =~ ^[0-9]+$ ]] || { echo "wine-run.sh: no display number in $run_dir/display: '$display'" >&2; exit 1; }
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
output=$(mktemp "$run_dir/output.XXXXXX")
errors=$(mktemp "$run_dir/errors.XXXXXX")
trap 'rm -f "$output" "$errors"' EXIT
# A job in the background would otherwise read from /dev/null.
exec 3<&0
timeout --kill-after=10s "${TAVRELLE_WINE_TIMEOUT:-900}" wine "$@" <&3 >"$output" 2>"$errors" 3<&- &
program=$!
exec 3<&-
tail --lines=+1 --follow --pid="$program" "$output" &
tail --lines=+1 --follow --pid="$program" "$errors" >&2 &
status=0
wait "$program" || status=$?
wait
exit "$status"
