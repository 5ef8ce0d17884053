#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tries the window without a board. Installs what is missing, builds the simulated board
# (tools/board-sim) in build/, starts it, and starts the window with the board in its port list:
# - on Linux, the program built in build/, in a resource base with the sample library
#   (build/try-resource-base/). The window runs in a mount namespace of its own, in which the board's
#   pseudo-terminal is bound over a /dev/ttyS* port: the serial library lists no pseudo-terminal, but
#   it lists that port.
# - with --windows, the Windows ZIP that scripts/build-windows.sh builds from the tarballs in SOURCES,
#   unpacked and run under Wine in a Wine prefix of its own, which maps a COM port to the board's
#   pseudo-terminal.
# Once the window has been closed, says what the board received: how many bytes, which sample its
# flash holds, and how fast its LED blinks. Whatever way it ends, the board, the prefix's Wine programs
# and the temporary files go with it.
# Usage: try.sh [--windows SOURCES]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build
fail() {
  echo "try.sh: $*" >&2
  exit 1
}

windows_sources=
case $# in
0) ;;
2) [[ $1 == --windows ]] || fail "usage: try.sh [--windows SOURCES]"
  windows_sources=$2 ;;
*) fail "usage: try.sh [--windows SOURCES]" ;;
esac
# The COM name that the board gets under Wine. Mapped before Wine's own names for the machine's serial
# devices, it is the first that the window lists.
windows_port=COM1

lists=("$root/scripts/debian-packages.txt" "$root/scripts/debian-packages-test.txt")
[[ -z $windows_sources ]] || lists+=("$root/scripts/debian-packages-windows.txt")
"$root/scripts/install-packages.sh" "${lists[@]}"
targets=(board-sim)
[[ -n $windows_sources ]] || targets+=(tavrelle)
(cd "$root" && cmake --preset default >/dev/null &&
  cmake --build --preset default --parallel "$(nproc)" --target "${targets[@]}")
[[ -z $windows_sources ]] || "$root/scripts/build-windows.sh" "$windows_sources"

# The first serial port whose device node a pseudo-terminal can stand behind: the serial library lists
# a port of the 8250 driver only where the device answers as a UART, which a pseudo-terminal does not.
linux_port() {
  local tty node port=
  for tty in /sys/class/tty/ttyS*; do
    [[ -e $tty/device/driver ]] || continue
    [[ $(basename "$(readlink -f "$tty/device/driver")") != serial8250 ]] || continue
    node=/dev/$(basename "$tty")
    [[ -c $node ]] || continue
    if [[ -z $port || ${node#/dev/ttyS} -lt ${port#/dev/ttyS} ]]; then
      port=$node
    fi
  done
  echo "$port"
}
if [[ -z $windows_sources ]]; then
  port=$(linux_port)
  [[ -n $port ]] || fail "this machine has no /dev/ttyS* port that the simulated board can stand in for"
else
  port=$windows_port
fi

work=$(mktemp -d)
board_pid=
# Under Wine, the prefix of the command's own, whose programs and server go with it.
prefix='' windows_program=''
[[ -z $windows_sources ]] || prefix=$work/wine-prefix
cleanup() {
  if [[ -n $prefix && -d $prefix ]]; then
    WINEPREFIX=$prefix timeout --kill-after=10s 60 wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix timeout --kill-after=10s 60 wineserver -w 2>/dev/null || true
  fi
  # Ended by the server: the shell's notice of the kill would read as a fault.
  [[ -z $windows_program ]] || wait "$windows_program" 2>/dev/null || true
  if [[ -n $board_pid ]]; then
    kill "$board_pid" 2>/dev/null || true
    wait "$board_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

"$build_dir/tools/board-sim/board-sim" --pb7-log "$work/pb7.log" "$work/flash.bin" >"$work/board.out" \
  2>"$work/board.err" &
board_pid=$!
# The board names its pseudo-terminal once it is ready.
for _ in $(seq 100); do
  [[ -s $work/board.out ]] && break
  kill -0 "$board_pid" 2>/dev/null || break
  sleep 0.1
done
pty=$(head -n1 "$work/board.out")
[[ $pty == /dev/* ]] || { cat "$work/board.err" >&2; fail "the simulated board did not start"; }

# A mount namespace of the window's own, so that the port's node is changed for it and avrdude alone;
# a user who is no administrator gets a user namespace of their own for it. However the window ends,
# the board is read; the mark tells that the namespace was made and the window started.
run_linux_window() {
  local namespace=(unshare --mount --propagation private)
  ((EUID == 0)) || namespace=(unshare --user --map-root-user --mount --propagation private)
  (cd "$base" && "${namespace[@]}" sh -c 'mount --bind "$1" "$2" && : >"$4" && exec "$3"' try.sh "$pty" \
    "$port" "$build_dir/app/tavrelle" "$work/started") || true
  [[ -e $work/started ]] || fail "the window could not be started with the board bound over $port"
}

# The ZIP as a user unpacks it, run from its own folder in a fresh prefix: Wine's start-up programs
# draw no dialog (no Mono or Gecko installer) and make no menu entries, and Wine decodes file names in
# the locale's character set. The server that made the prefix goes before the window starts: Wine
# reads the port mapping when its server starts, and that server's desktop has no X server to show
# the window on.
prepare_windows_window() {
  export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8 WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe=d'
  local zips=("$root"/build-windows/*-win64.zip)
  mkdir "$work/zip"
  unzip -q "${zips[0]}" -d "$work/zip"
  base=$(echo "$work"/zip/*/)
  base=${base%/}
  # Making the prefix needs no X server, and is slower with one; what it says of a fresh prefix is no
  # news to the user.
  if ! DISPLAY='' timeout --kill-after=10s 300 wineboot --init >"$work/wineboot.log" 2>&1; then
    cat "$work/wineboot.log" >&2
    fail "Wine could not make its prefix"
  fi
  # Without it, line edits draw their text out of view.
  cp /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
  timeout --kill-after=10s 120 wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /d "$pty" /f >/dev/null ||
    fail "Wine could not map $port to the board"
  timeout --kill-after=10s 60 wineserver -k || true
  timeout --kill-after=10s 60 wineserver -w
}
# A Windows program under Wine does not end on the terminal's Ctrl+C: it runs in the background, so
# that the signal's trap ends the command, and the prefix's server ends the program.
run_windows_window() {
  local status=0
  (cd "$base" && exec wine "$base/tavrelle.exe") &
  windows_program=$!
  wait "$windows_program" || status=$?
  windows_program=
  ((status == 0)) || fail "tavrelle.exe ended with status $status under Wine"
  timeout --kill-after=10s 60 wineserver -k 2>/dev/null || true
}

if [[ -z $windows_sources ]]; then
  base=$build_dir/try-resource-base
  "$root/scripts/lay-out-resources.sh" "$base"
else
  prepare_windows_window
fi
echo "The simulated board is $port in the window's COM Port list."
echo "Pick a folder and an image, press FLASH, and close the window when you are done."
if [[ -z $windows_sources ]]; then
  run_linux_window
else
  run_windows_window
fi

# The board goes on running the image it holds: its LED's blinks since the window closed are that
# image's alone. Nine edges give eight half-periods, within 9 s for the slowest sample.
closed_at=$(wc -l <"$work/pb7.log")
for _ in $(seq 300); do
  (($(wc -l <"$work/pb7.log") >= closed_at + 9)) && break
  sleep 0.1
done
kill -TERM "$board_pid"
wait "$board_pid" || fail "the simulated board did not write its flash"
board_pid=
received=$(sed -n 's/^host-bytes //p' "$work/board.out")
echo
echo "The simulated board received ${received:-0} bytes from avrdude."
# The sample whose image the flash holds byte for byte from address 0.
held=
while IFS= read -r -d '' image; do
  objcopy -I ihex -O binary "$image" "$work/image.bin"
  if cmp -s -n "$(stat -c %s "$work/image.bin")" "$work/image.bin" "$work/flash.bin"; then
    held=${image#"$base/firmware/"}
  fi
done < <(find "$base/firmware" -name '*.hex' -print0 | sort -z)
if [[ -z $held ]]; then
  echo "Its flash holds none of the samples: no flash reached it."
  exit 0
fi
echo "Its flash holds $held, byte for byte."
# The median half-period of the LED's blinks since the window closed, in ms of the board's 16 MHz clock.
half_period=$(tail -n +"$((closed_at + 1))" "$work/pb7.log" | awk 'NR > 1 { print ($1 - last) / 16000 } { last = $1 }' |
  sort -n | awk '{ d[NR] = $1 } END { if (NR > 0) printf "%.0f", d[int((NR + 1) / 2)] }')
if [[ -n $half_period ]]; then
  echo "Its LED changes every $half_period ms."
else
  echo "Its LED does not blink."
fi
