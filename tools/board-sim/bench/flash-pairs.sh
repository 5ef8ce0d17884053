#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Flashes one image twice in a row into a fresh board-sim, RUNS times (JOBS at once), the way the
# program does it: a quick open and close of the port, then avrdude. Each run checks the flash dump
# against bootloader + image and the application's PB7 half-period; one line per run goes to stdout
# and a summary to the last line.
#
#   flash-pairs.sh BOARD_SIM IMAGE.hex HALF_PERIOD_MS RUNS [JOBS]
set -u

if [ $# -lt 4 ]; then
    echo "usage: $0 BOARD_SIM IMAGE.hex HALF_PERIOD_MS RUNS [JOBS]" >&2
    exit 2
fi
sim=$1 image=$2 half_ms=$3 runs=$4 jobs=${5:-1}
# The system's avrdude and its configuration file, as the program's package links them.
system_avrdude=$(dirname "$0")/../../../packaging/system-avrdude
avrdude=$(sed -n 's/^avrdude=//p' "$system_avrdude")
avrdude_conf=$(sed -n 's/^avrdude\.conf=//p' "$system_avrdude")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The flash of a board that nothing was written to (its bootloader at 0x3E000, 0xFF elsewhere, as the
# simulator loads its default bootloader), with the image from 0.
"$sim" "$work/expected.bin" >"$work/fresh.out" &
fresh=$!
for _ in $(seq 100); do
    [ -s "$work/fresh.out" ] && break
    sleep 0.05
done
kill -TERM "$fresh"
wait "$fresh" || { echo "$0: $sim left no flash dump" >&2; exit 1; }
avr-objcopy -I ihex -O binary "$image" "$work/image.bin"
dd if="$work/image.bin" of="$work/expected.bin" conv=notrunc status=none

now() { date +%s.%N; }

flash() {
    exec 3<>"$1" && exec 3>&-
    "$avrdude" -C "$avrdude_conf" -p atmega2560 -c wiring -P "$1" -b 115200 -D -Uflash:w:"$image":i \
        >"$2" 2>&1
}

one_run() {
    local n=$1 dir="$work/run$1"
    mkdir -p "$dir"
    "$sim" --baud-check --pb7-log "$dir/pb7.log" "$dir/flash.bin" >"$dir/out" 2>"$dir/err" &
    local pid=$!
    local port=
    for _ in $(seq 100); do
        port=$(head -n1 "$dir/out")
        [ -n "$port" ] && break
        sleep 0.05
    done
    local t0 t1 t2 ok=1
    t0=$(now)
    flash "$port" "$dir/avrdude1.log" || ok=0
    t1=$(now)
    flash "$port" "$dir/avrdude2.log" || ok=0
    t2=$(now)
    # Enough application edges for a median: the bootloader's own timeout comes first.
    for _ in $(seq 200); do
        [ "$(wc -l <"$dir/pb7.log")" -ge 7 ] && break
        sleep 0.05
    done
    kill -TERM "$pid"
    wait "$pid" || ok=0
    cmp -s "$work/expected.bin" "$dir/flash.bin" || ok=0
    local half
    half=$(awk 'NR > 1 { print $1 - prev } { prev = $1 }' "$dir/pb7.log" | sort -n |
        awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int((NR + 1) / 2)] / 16000; else print "none" }')
    if [ "$half" = none ] || awk -v h="$half" -v e="$half_ms" 'BEGIN { exit !(h < e * 0.95 || h > e * 1.05) }'; then
        ok=0
    fi
    printf 'run %d: first %.2f s, second %.2f s, half-period %s ms, %s\n' "$n" \
        "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
        "$(awk -v a="$t1" -v b="$t2" 'BEGIN { print b - a }')" "$half" "$([ $ok = 1 ] && echo ok || echo FAIL)"
}
export -f one_run flash now
export sim image half_ms work avrdude avrdude_conf

seq "$runs" | xargs -P "$jobs" -I{} bash -c 'one_run {}' | tee "$work/results"
awk -v jobs="$jobs" '
    { n++; if ($NF == "ok") ok++; a += $4; b += $7 }
    END { printf "%d runs (%d at once): %d ok, %d failed; mean first flash %.2f s, second %.2f s\n",
          n, jobs, ok, n - ok, a / n, b / n }' "$work/results"
