#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ends what one run of the Windows suite left running: simulated boards whose test died before stopping
# them, and the prefix's Wine server.
# Usage: stop-prefix.sh PREFIX RUN_DIR
set -uo pipefail
export WINEPREFIX=$1
for pid_file in "$2"/*/pid; do
  [[ -f $pid_file ]] && kill -KILL "$(cat "$pid_file")" 2>/dev/null
done
timeout --kill-after=10s 60 wineserver -k
true
