#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the simulated board for a Windows test or benchmark under Wine (board_sim_wine.cpp). A Windows
# program can start a Linux one under Wine but gets no handle to it: no pipe, no exit status, no signal.
# So this script keeps everything in files in the board's folder and points the link that Wine's COM
# port names at the board's terminal.
# Usage: board-host.sh start DIR LINK BOARD_SIM [BOARD_SIM OPTIONS...]
#        board-host.sh stop DIR
set -uo pipefail
command=$1
dir=$2
case $command in
start)
  link=$3
  shift 3
  (
    sh -c 'echo $$ >"$0/pid"; exec "$@"' "$dir" "$@" --pb7-log "$dir/pb7" "$dir/flash.bin" \
      >"$dir/out" 2>"$dir/err" </dev/null
    echo $? >"$dir/status"
  ) &
  deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    port=$(head -n1 "$dir/out" 2>/dev/null)
    if [[ -n $port ]]; then
      ln -sfn "$port" "$link"
      echo "$port" >"$dir/ready"
      exit 0
    fi
    [[ -f $dir/status ]] && exit 1
    sleep 0.01
  done
  exit 1
  ;;
stop)
  kill -TERM "$(cat "$dir/pid")"
  ;;
esac
