#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs COMMAND on an X server of its own and returns its status; the server ends with it.
# With -displayfd the server itself takes the first display whose lock file and sockets it can claim,
# so runs side by side never race for a number, and local clients need no cookie (xvfb-run's cookie is
# bound to the host name and refused once that changes). What the server said is shown when the
# command fails, since a client only says that it could not connect. -noreset: by default the server
# starts over each time its last client leaves, and refuses connections meanwhile; a test that polls
# the screen with short-lived clients (xdotool, a connection per look) would make the program under
# test, connecting at that moment, fail to open its display (1 in 57 of quick reconnections here).
# Usage: on_xvfb.sh WIDTHxHEIGHT COMMAND [ARG...]
set -euo pipefail
size=$1
shift
state=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$state"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$state/display" 2>"$state/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 300); do
  [[ -s $state/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s $state/display ]]; then
  echo "on_xvfb.sh: Xvfb did not start" >&2
  cat "$state/xvfb.log" >&2
  exit 1
fi
display=$(head -n1 "$state/display")
if [[ ! $display =~ ^[0-9]+$ ]]; then
  echo "on_xvfb.sh: Xvfb gave no display number: '$display'" >&2
  cat "$state/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$display
unset XAUTHORITY WAYLAND_DISPLAY
status=0
"$@" || status=$?
if ((status != 0)) && [[ -s $state/xvfb.log ]]; then
  echo "on_xvfb.sh: what the X server on $DISPLAY said:" >&2
  cat "$state/xvfb.log" >&2
fi
exit "$status"
