#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program calls every function that its own libraries define: nothing ships that only the tests
# use, or nothing does. The program is linked once more (program_link_map), each function in a
# section of its own, with the linker leaving out every section that the program never reaches; of
# the functions that the project's static libraries define (their strong symbols: not the inline and
# template code of headers, which every user compiles for itself), none may be among those left out.
# Tests find what they need through what the program itself uses.
# Usage: program_code_test.sh LINK_MAP BUILD_DIR
set -euo pipefail
map=$1
build=$(cd "$2" && pwd -P)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The project's own archives that the link took members from: those in the build folder.
archives=()
while IFS= read -r archive; do
  archive=$(cd "$build" && realpath -m "$archive")
  [[ $archive != "$build"/* ]] || archives+=("$archive")
done < <(grep -oE '[^ ()]+\.a\(' "$map" | sed 's/($//' | sort -u)
((${#archives[@]})) || fail "$map names no library of the project's own"

defined=$(nm --defined-only "${archives[@]}" | awk '$2 == "T" { print $3 }' | sort -u)
sections=$(grep -oE '^ \.text\.[^ ]+' "$map" | sed 's/^ \.text\.//' | sort -u)
[[ -n $(comm -12 <(echo "$defined") <(echo "$sections")) ]] ||
  fail "the libraries were compiled without a section for each function (-ffunction-sections)"
left_out=$(awk '/^Discarded input sections/ { on = 1; next } /^Memory Configuration/ { on = 0 }
  on && $1 ~ /^\.text\./ { sub(/^\.text\./, "", $1); print $1 }' "$map" | sort -u)
never_called=$(comm -12 <(echo "$defined") <(echo "$left_out") | c++filt)
[[ -z $never_called ]] ||
  fail "the program never calls these functions of its own libraries, which ship with it all the same:
$never_called
A member that only tests use belongs in the tests (tests/support/), and one that nothing uses nowhere."
echo "ok: the program calls each of the $(wc -l <<<"$defined") functions that $(basename -a "${archives[@]}" | tr '\n' ' ')define"
