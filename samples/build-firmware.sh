#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Rebuilds every sample image under samples/firmware from samples/src.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
src="$here/src"
out="$here/firmware"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

CC=${AVR_CC:-avr-gcc}
OBJCOPY=${AVR_OBJCOPY:-avr-objcopy}
CFLAGS="-mmcu=atmega2560 -DF_CPU=16000000UL -Os -std=c11 -Wall -Wextra -Werror"

# build FOLDER NAME HALF_PERIOD_MS [EXTRA_SOURCE]
build() {
    mkdir -p "$out/$1"
    # shellcheck disable=SC2086
    "$CC" $CFLAGS -DHALF_PERIOD_MS="$3" -o "$work/$2.elf" "$src/blink.c" ${4:+"$src/$4"}
    "$OBJCOPY" -O ihex -R .eeprom "$work/$2.elf" "$out/$1/$2.hex"
    echo "$1/$2.hex"
}

rm -rf "$out"
build "Blink" blink_250ms 250
build "Blink" blink_500ms 500
build "Blink" blink_1000ms 1000
build "Blink Fast" blink_50ms 50
build "Blink Fast" blink_100ms 100
build "Large" blink_200ms_32k 200 padding_32k.S
