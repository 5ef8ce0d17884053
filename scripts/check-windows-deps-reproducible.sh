#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whether the Qt and avrdude that scripts/build-windows.sh caches are reproducible: from a clone of this
# checkout's commit, builds the release twice, one run after the other, each into an empty cache of its
# own in another place, and compares what the release takes from the two caches (the DLLs, Qt's
# plugins, avrdude.exe and avrdude.conf) byte for byte, and looks in each for the paths of the caches.
# Each run builds Qt from its tarballs (4-5 minutes on 15 cores, over 20 on two), so this is no test
# of the suites; run it when the way Qt or avrdude is built changes.
# Usage: check-windows-deps-reproducible.sh SOURCES   (TAVRELLE_JOBS as for build-windows.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(($# == 1)) || { echo "usage: check-windows-deps-reproducible.sh SOURCES" >&2; exit 1; }
sources=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrelle-deps-XXXXXXXX")
fail() {
  echo "FAIL: $* (the builds are in $work)" >&2
  exit 1
}

# Two places whose paths differ in length; the cache's scratch folders get random names of their own.
places=("$work/one" "$work/the/second/place")
entries=()
for place in "${places[@]}"; do
  mkdir -p "$place"
  git clone -q "$root" "$place/tavrelle"
  echo "Building in $place, from $(date -u +%T)"
  XDG_CACHE_HOME=$place/cache "$place/tavrelle/scripts/build-windows.sh" "$sources" >"$place/build.log" 2>&1 ||
    fail "the build in $place failed: $(tail -n 20 "$place/build.log")"
  grep -q '^Building Qt' "$place/build.log" || fail "the build in $place did not build Qt"
  entries+=("$place/cache/tavrelle-windows")
done

binaries() { (cd "$1" && find . -type f \( -name '*.dll' -o -name '*.exe' -o -name avrdude.conf \) | sort); }
listed=$(binaries "${entries[0]}")
[[ -n $listed && $listed == "$(binaries "${entries[1]}")" ]] ||
  fail "the caches hold other files: $(diff <(echo "$listed") <(binaries "${entries[1]}") | head -n 20)"
differ=0
while read -r file; do
  cmp -s "${entries[0]}/$file" "${entries[1]}/$file" || { echo "differs: $file" >&2; differ=$((differ + 1)); }
  for entry in "${entries[@]}"; do
    ! grep -aqF -e "$work" -e .partial- "$entry/$file" ||
      { echo "names the folder it was built in: $entry/$file" >&2; differ=$((differ + 1)); }
  done
done <<<"$listed"
((differ == 0)) || fail "$differ faults in the two caches"
echo "The two caches hold the same $(wc -l <<<"$listed") binaries, byte for byte:"
(cd "${entries[0]}" && sha256sum $listed)
rm -rf "$work"
