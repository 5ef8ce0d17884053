#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts PROGRAM in DIR on a fresh X server and waits until its 380 × 380 "Tavrelle" window is mapped,
# of window class CLASS if given (X window managers match a window with its desktop entry by the
# class); fails if the program ends first or no window comes within a minute.
# Usage: window_opens.sh PROGRAM DIR [CLASS]
set -euo pipefail
program=$1
dir=$2
class=${3:-[^\"]*}
exec "$(dirname "$0")/../support/on_xvfb.sh" 640x480 bash -c '
  cd "$2"
  "$1" &
  pid=$!
  for _ in $(seq 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the program ended before its window opened" >&2
      exit 1
    fi
    window=$(xwininfo -root -tree | grep -E "\"Tavrelle\": \(\"[^\"]*\" \"$3\"\) +380x380\+" || true)
    if [[ -n $window ]]; then
      echo "window: $window"
      kill "$pid"
      exit 0
    fi
    sleep 0.1
  done
  echo "no Tavrelle window of class \"$3\" within a minute" >&2
  kill "$pid"
  exit 1
' window_opens "$program" "$dir" "$class"
