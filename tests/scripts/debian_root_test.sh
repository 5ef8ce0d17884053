#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/debian-root.sh as the suite's other-release runs use it, with a root of SUITE: the command
# runs in that release, in the folder it was called from, and its exit status is the run's; what a run
# writes into the root is gone for the next run and never reaches the cached root; no mount of a run
# shows on the machine while it lasts; inside, / is a mount point that can be made private, /dev/pts
# an instance of the run's own, and the process table the run's own; two runs at once both work.
# Usage: debian_root_test.sh SOURCE_DIR SUITE
set -euo pipefail
source_dir=$1
suite=$2
((EUID == 0)) || { echo "SKIP: the runs need root, and would ask for sudo's password"; exit 77; }

tool=$source_dir/scripts/debian-root.sh
lists=("$source_dir"/scripts/debian-packages{,-test,-fresh-clone}.txt)
in_root() { "$tool" run "$suite" amd64 --lists "${lists[@]}" -- "$@"; }
fail() {
  echo "debian_root_test: $*" >&2
  exit 1
}
# Waits up to a minute for the file $1, which a run makes.
wait_for_file() {
  local _
  for _ in $(seq 600); do
    [[ -e $1 ]] && return 0
    sleep 0.1
  done
  fail "no $1 within a minute"
}

# In the checkout, which every run sees at its own path.
scratch=$(mktemp -d "$source_dir/build-debian-root-test.XXXXXXXX")
run_pid=
cleanup() {
  [[ -z $run_pid ]] || kill "$run_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

status=0
in_root sh -c '. /etc/os-release && echo "$VERSION_CODENAME" && pwd && exit 7' >"$scratch/where" || status=$?
((status == 7)) || fail "the run's exit status was $status, not its command's 7"
[[ $(cat "$scratch/where") == "$suite"$'\n'"$scratch" ]] ||
  fail "the command ran in $(tr '\n' ' ' <"$scratch/where"), not in $suite in $scratch"

in_root sh -c 'echo written >/etc/tavrelle-root-test && echo written >/tmp/tavrelle-root-test'
in_root sh -c '! test -e /etc/tavrelle-root-test && ! test -e /tmp/tavrelle-root-test' ||
  fail "a run found what the run before it wrote into the root's /etc or /tmp"
cached=$("$tool" make "$suite" amd64 --lists "${lists[@]}" | tail -n1)
[[ -d $cached/etc && ! -e $cached/etc/tavrelle-root-test ]] || fail "a run wrote into the cached root $cached"

in_root sh -c '
  mount --make-private / || exit 1
  findmnt -n -o FSTYPE /dev/pts
  ls /dev/pts
  ps -e -o pid= | wc -l
  touch "$1/inside"
  while ! test -e "$1/seen"; do sleep 0.1; done
' - "$scratch" >"$scratch/inside.out" &
run_pid=$!
wait_for_file "$scratch/inside"
seen=$(grep -e tavrelle-roots -e "$scratch" /proc/self/mountinfo || true)
touch "$scratch/seen"
wait "$run_pid" || fail "inside the run, / could not be made private: $(cat "$scratch/inside.out")"
run_pid=
[[ -z $seen ]] || fail "the machine's mount table showed the run's mounts: $seen"
mapfile -t inside <"$scratch/inside.out"
[[ ${inside[0]} == devpts && ${inside[1]} == ptmx ]] ||
  fail "the run's /dev/pts is no fresh instance of its own: ${inside[*]}"
((inside[2] < 10)) || fail "the run sees ${inside[2]} processes, not those of its own alone"

in_root sh -c 'echo one' >"$scratch/one" &
first=$!
in_root sh -c 'echo two' >"$scratch/two" &
second=$!
wait "$first" || fail "the first of two runs at once failed"
wait "$second" || fail "the second of two runs at once failed"
[[ $(cat "$scratch/one") == one && $(cat "$scratch/two") == two ]] || fail "two runs at once said $(cat "$scratch/one" "$scratch/two")"
echo "ran in $suite; changes thrown away; no mount seen outside; / private, /dev/pts and processes of its own"
