# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by the tests of scripts/try.sh, whose fail() it calls.

# Reads what the command, whose output is in LOG, says that the board received, after a FLASH of the
# first image of the first folder of the sample library in SAMPLES: some bytes, that image byte for
# byte, and the LED's blink that the image's name gives.
# Usage: check_try_report LOG SAMPLES
check_try_report() {
  local received held first_folder
  received=$(sed -n 's/^The simulated board received \([0-9]*\) bytes from avrdude\.$/\1/p' "$1")
  ((received > 0)) || fail "scripts/try.sh says that the board received nothing"
  held=$(sed -n 's/^Its flash holds \(.*\), byte for byte\.$/\1/p' "$1")
  first_folder=$(find "$2" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | LC_ALL=C sort | head -n1)
  [[ $held == "$first_folder/"*.hex ]] || fail "the board holds '$held', not an image of $first_folder"
  [[ $held =~ _([0-9]+)ms ]] || fail "the image's name '$held' gives no blink"
  grep -qx "Its LED changes every ${BASH_REMATCH[1]} ms." "$1" ||
    fail "scripts/try.sh does not say that the LED changes every ${BASH_REMATCH[1]} ms"
  echo "ok: scripts/try.sh says that the board received $received bytes, holds $held and blinks at its rate"
}
