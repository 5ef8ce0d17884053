#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ends what one run of the Windows suite left running: simulated boards whose test died before stopping
# them, the prefix's Wine server and the run's X server.
# A pid file outlives its process, and its number soon goes to another program (pid_max is 32768 on
# many machines, and a run of the suite starts thousands of processes), so a process is signalled only
# when it still is the one that the file names.
# Usage: stop-prefix.sh PREFIX RUN_DIR
set -uo pipefail
export WINEPREFIX=$1
run_dir=$2
# Whether process PID has ENTRY among its arguments (cmdline) or its environment (environ).
has() { [[ -r /proc/$1/$2 ]] && tr '\0' '\n' <"/proc/$1/$2" | grep -qxF -- "$3"; }
for pid_file in "$run_dir"/board-*/pid; do
  [[ -f $pid_file ]] || continue
  pid=$(cat "$pid_file")
  has "$pid" cmdline "$(dirname "$pid_file")/pb7" && kill -KILL "$pid" 2>/dev/null
done
[[ -d $1 ]] && timeout --kill-after=10s 60 wineserver -k
if [[ -f $run_dir/xvfb.pid ]]; then
  pid=$(cat "$run_dir/xvfb.pid")
  has "$pid" environ "TAVRELLE_XVFB_OF=$run_dir" && kill "$pid" 2>/dev/null
fi
true
