#!/usr/bin/env bash
# Starts PROGRAM in DIR on a fresh X server and waits until its 380 × 380 "Tavrelle" window is mapped;
# fails if the program ends first or no window comes within a minute.
set -euo pipefail
program=$1
dir=$2
exec xvfb-run -a -s "-screen 0 640x480x24" bash -c '
  cd "$2"
  "$1" &
  pid=$!
  for _ in $(seq 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the program ended before its window opened" >&2
      exit 1
    fi
    window=$(xwininfo -root -tree | grep -E "\"Tavrelle\": .* 380x380\+" || true)
    if [[ -n $window ]]; then
      echo "window: $window"
      kill "$pid"
      exit 0
    fi
    sleep 0.1
  done
  echo "no Tavrelle window within a minute" >&2
  kill "$pid"
  exit 1
' window_opens "$program" "$dir"
