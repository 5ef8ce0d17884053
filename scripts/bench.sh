#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds build-bench, runs every benchmark and the soak run, and writes docs/performance.md.
# Usage: bench.sh [ROUNDS]  (start-up rounds and listing repetitions; 31 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-bench"
rounds=${1:-31}
"$root/scripts/setup.sh" bench

base="$build_dir/resource-base"
"$root/scripts/lay-out-resources.sh" "$base"
sections=$(mktemp -d)
trap 'rm -rf "$sections"' EXIT

echo "Start-up under Xvfb..."
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build_dir/bench/startup_bench" "$rounds" "$build_dir/bench/floor_window" \
  "$build_dir/bench/startup_probe" "$base" --start-up-work >"$sections/startup.md"

echo "Catalogue at scale..."
"$build_dir/bench/catalogue_bench" "$rounds" 2>/dev/null >"$sections/catalogue.md"

echo "Flash overhead on the simulated board..."
# avrdude talks at length on stderr; kept for a look when a run fails.
"$build_dir/bench/flash_bench" "$build_dir/tools/board-sim/board-sim" >"$sections/flash.md" 2>"$build_dir/flash_bench.log"

echo "Soak..."
soak=$(QT_QPA_PLATFORM=offscreen "$build_dir/tests/robustness/soak_test" | grep '^soak ')
board_soak=$(QT_QPA_PLATFORM=offscreen "$build_dir/tests/robustness/board_soak_test" 2>/dev/null | grep '^board_soak ')
field() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$soak"; }
board_field() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$board_soak"; }
{
  echo "## Soak"
  echo
  echo "tests/robustness/soak_test (ctest label \`soak\`): $(field rounds) rounds of reload, folder pick, flash,"
  echo "manual choice and flash on a real window (offscreen) with a pty as the port and the stand-in avrdude,"
  echo "every outcome box checked, after 20 rounds of warm-up. $(field flashes) flashes in $(field elapsed_ms) ms,"
  echo "in two spans of equal length: a leak grows both, what the first flashes fill settles in one."
  echo
  echo "| figure | before | after the first span | after the second | limit |"
  echo "| --- | ---: | ---: | ---: | --- |"
  echo "| open file descriptors | $(field fds_before) | | $(field fds_after) | equal |"
  echo "| resident memory | $(field rss_before_kib) KiB | $(field rss_middle_kib) KiB | $(field rss_after_kib) KiB | not both spans +1 KiB per flash or more |"
  echo
  echo "Afterwards the port probe finds the port free and another program can hold it."
  echo
  echo "tests/robustness/board_soak_test (label \`soak\`): $(board_field flashes) flashes from the window with the real"
  echo "avrdude on the simulated board, three images in turn, each one's box checked and the last one's"
  echo "flash contents compared byte for byte; figures from after $(board_field warm_up) flashes of warm-up, in two spans."
  echo
  echo "| figure | before | after the first span | after the second | limit |"
  echo "| --- | ---: | ---: | ---: | --- |"
  echo "| open file descriptors | $(board_field fds_before) | | $(board_field fds_after) | equal |"
  echo "| resident memory | $(board_field rss_before_kib) KiB | $(board_field rss_middle_kib) KiB | $(board_field rss_after_kib) KiB | not both spans +2 KiB per flash or more |"
  echo
} >"$sections/soak.md"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
{
  echo "# Performance"
  echo
  echo "Written by \`scripts/bench.sh\`; run it again to refresh every figure. Each ratio sets Tavrelle"
  echo "against a floor measured side by side in the same run, the two sides interleaved."
  echo
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores of $cpu, $(uname -sr),"
  echo "Qt $(qtpaths6 --qt-version 2>/dev/null || echo 6), $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt") build."
  echo
  cat <<'EOF'
## Reproducing

Every figure: `scripts/bench.sh` (about six minutes; `scripts/bench.sh 11` for fewer rounds). One
section alone, after a first `scripts/bench.sh` has built `build-bench/` and laid out its resource base:

| section | command |
| --- | --- |
| Start-up | `xvfb-run -a build-bench/bench/startup_bench 31 build-bench/bench/floor_window build-bench/bench/startup_probe build-bench/resource-base --start-up-work` |
| Catalogue at scale | `build-bench/bench/catalogue_bench 31` |
| Flash overhead | `build-bench/bench/flash_bench build-bench/tools/board-sim/board-sim` |
| Soak | `QT_QPA_PLATFORM=offscreen build-bench/tests/robustness/soak_test` and `.../board_soak_test` |

EOF
  cat "$sections/startup.md" "$sections/catalogue.md" "$sections/flash.md" "$sections/soak.md"
} >"$root/docs/performance.md"

cat "$root/bench/notes.md" >>"$root/docs/performance.md"
echo "Wrote docs/performance.md"
