#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two runs of scripts/build-windows.sh at once, in two clones sharing one fresh cache, and a run that
# dies: both runs succeed with their three files and the sums, one cache entry is left, complete, and no scratch;
# a run killed while building leaves nothing taken for complete, and the next run removes its scratch.
# Entries unused for more than 30 days go, others stay, and the ones used are marked used.
# The cache is seeded with the Qt that the release was built with (a link to each file: a Qt build
# takes 8 minutes on 15 cores); both runs then build avrdude at the same time. They are held on the
# cache's lock until both have chosen to build it, so the race is there on every run.
# Usage: concurrent_builds_test.sh ROOT   (run in a scratch folder; exits 77 where no release was built)
set -euo pipefail
root=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

archives=("$root"/build-windows/*-source.tar.xz)
windows_cache=$root/build-windows-work/CMakeCache.txt
if [[ ! -f ${archives[0]} || ! -f $windows_cache ]]; then
  echo "No release in $root/build-windows: run scripts/build-windows.sh first." >&2
  exit 77
fi
qt=$(sed -n 's|^CMAKE_TOOLCHAIN_FILE:[A-Z]*=\(.*\)/lib/cmake/Qt6/qt.toolchain.cmake$|\1|p' "$windows_cache")
[[ -f $qt/COMPLETE ]] || fail "no finished Qt at '$qt'"

work=$PWD/concurrent-builds
pids=()
stop_builds() { for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done; }
trap stop_builds EXIT
rm -rf "$work"
mkdir -p "$work/cache/tavrelle-windows"
cache=$work/cache/tavrelle-windows
# The tarballs, from the release's own source archive.
tar -xJf "${archives[0]}" -C "$work" --wildcards '*/third-party/*'
sources=$(echo "$work"/*/third-party)
cp -al "$qt" "$cache/"
# Entries of other keys, and the Qt that the runs use, last used long ago: the entry unused for 40 days
# goes, the one unused for 20 stays, and the Qt is marked used.
seeded_qt=$cache/$(basename "$qt")
mkdir "$cache/qt-0-unused" "$cache/qt-0-recent"
: >"$cache/qt-0-unused/COMPLETE"
: >"$cache/qt-0-recent/COMPLETE"
touch -d '40 days ago' "$cache/qt-0-unused"
touch -d '20 days ago' "$cache/qt-0-recent" "$seeded_qt"

# A clone: the files of the checkout as git sees them. It lies inside the checkout and is no checkout of
# its own, so its runs get the checkout's time stamp for their binaries as a source archive gives it.
epoch=$("$root/scripts/tree.sh" epoch "$root")
clone() { "$root/scripts/tree.sh" copy "$root" "$1"; }
clone "$work/a"
clone "$work/b"

# Starts a run in clone $1 in a process group of its own, logging to $work/$1.log.
start_build() {
  # Without the test's own hold on the cache's lock, which would otherwise outlive its release.
  XDG_CACHE_HOME=$work/cache SOURCE_DATE_EPOCH=$epoch setsid "$work/$1/scripts/build-windows.sh" "$sources" >"$work/$1.log" 2>&1 {lock}>&- &
  pids+=($!)
}
wait_for() {
  local what=$1 deadline=$((SECONDS + 600))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || fail "no $what within 600 s"
    sleep 0.2
  done
}
succeeded() {
  wait "$2" || { tail -n 30 "$work/$1.log" >&2; fail "the run in clone $1 failed"; }
  [[ $(find "$work/$1/build-windows" -mindepth 1 -maxdepth 1 -type f | wc -l) == 4 ]] || fail "clone $1 has $(ls "$work/$1/build-windows" | tr '\n' ' ')"
}

exec {lock}>"$cache/.lock"
flock "$lock"
start_build a
start_build b
wait_for "choice to build avrdude in both clones" \
  sh -c 'grep -qs "^Building avrdude" "$0" && grep -qs "^Building avrdude" "$1"' "$work/a.log" "$work/b.log"
exec {lock}>&-
succeeded a "${pids[0]}"
succeeded b "${pids[1]}"
grep -q '^Reusing Qt' "$work/a.log" "$work/b.log" || fail "a run did not reuse the seeded Qt"
[[ $(grep -l 'finished .* first; using it' "$work/a.log" "$work/b.log" | wc -l) == 1 ]] ||
  fail "not exactly one run found the entry finished by the other"
[[ ! -e $cache/qt-0-unused ]] || fail "the entry unused for 40 days is still there"
grep -q "^Removing $cache/qt-0-unused, unused for more than 30 days" "$work/a.log" "$work/b.log" ||
  fail "no run reported removing the entry unused for 40 days"
[[ -f $cache/qt-0-recent/COMPLETE ]] || fail "the entry unused for 20 days was removed"
[[ -n $(find "$seeded_qt" -maxdepth 0 -mtime -1) ]] || fail "the runs did not mark $seeded_qt used"
entries=("$cache"/avrdude-*)
((${#entries[@]} == 1)) || fail "the cache holds ${entries[*]}"
[[ -f ${entries[0]}/COMPLETE && -f ${entries[0]}/avrdude.exe && ! -e ${entries[0]}/prefix ]] ||
  fail "${entries[0]} is not one complete entry: $(ls -A "${entries[0]}" | tr '\n' ' ')"
! compgen -G "$cache/*.partial-*" >/dev/null || fail "scratch left: $(echo "$cache"/*.partial-*)"
unzip -q "$work/a/build-windows/"*.zip -d "$work/a/unzipped"
unzip -q "$work/b/build-windows/"*.zip -d "$work/b/unzipped"
diff -r "$work/a/unzipped" "$work/b/unzipped" || fail "the two clones' ZIPs differ"

# A run killed while it builds avrdude leaves its scratch and no entry.
rm -rf "${entries[0]}"
pids=()
start_build a
wait_for "avrdude build" bash -c 'compgen -G "$0/avrdude-*.partial-*/work/build/src" >/dev/null' "$cache"
kill -KILL -- "-${pids[0]}"
wait "${pids[0]}" || true
pids=()
for entry in "$cache"/avrdude-*; do
  [[ $entry == *.partial-* ]] || fail "the killed run left an entry: $entry"
done
compgen -G "$cache/avrdude-*.partial-*" >/dev/null || fail "the killed run left no scratch to clean"
# ninja starts each compiler in a process group of its own, so the compilers that it had running
# outlive the kill, holding the scratch's lock (inherited) until they have written their file: the dead
# run is over once its lock is free.
dead_scratches=("$cache"/avrdude-*.partial-*)
flock -w 600 "${dead_scratches[0]}/.lock" true || fail "the dead run's compilers still hold its scratch after 600 s"
start_build b
succeeded b "${pids[0]}"
pids=()
grep -q 'left by a build that died' "$work/b.log" || fail "the next run did not remove the dead run's scratch"
! compgen -G "$cache/*.partial-*" >/dev/null || fail "scratch left: $(echo "$cache"/*.partial-*)"
[[ -f $(echo "$cache"/avrdude-*)/COMPLETE ]] || fail "no complete avrdude entry after the dead run"
echo "Two runs at once and a dead run left one complete entry each, and no scratch"
rm -rf "$work"
