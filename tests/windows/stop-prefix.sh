#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ends what one run of the Windows suite left running: simulated boards whose test died before stopping
# them, the prefix's Wine server and the run's X server.
# Usage: stop-prefix.sh PREFIX RUN_DIR
set -uo pipefail
export WINEPREFIX=$1
for pid_file in "$2"/board-*/pid; do
  [[ -f $pid_file ]] && kill -KILL "$(cat "$pid_file")" 2>/dev/null
done
[[ -d $1 ]] && timeout --kill-after=10s 60 wineserver -k
[[ -f $2/xvfb.pid ]] && kill "$(cat "$2/xvfb.pid")" 2>/dev/null
true
