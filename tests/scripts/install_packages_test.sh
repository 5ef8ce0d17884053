#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/install-packages.sh while another run of the package manager holds its locks: it waits for
# the package lists' lock and for dpkg's, goes on once they are let go, and gives up past its bound
# with a message that names the lock and its holder.
# The real apt-get runs, in a package manager's world of its own (apt_world.sh), so that the locks
# held here never stand in the way of the machine's own apt runs. The list names a package that only
# an installed one provides: the script takes it for missing, and apt-get finds its provider
# installed.
# Usage: install_packages_test.sh INSTALL_PACKAGES_SCRIPT
set -euo pipefail
script=$1
((EUID == 0)) || { echo "SKIP: the script installs as root, and would ask for sudo's password"; exit 77; }

source "$(dirname "$0")/apt_world.sh"
holder_pid=
script_pid=
cleanup() {
  for pid in $script_pid $holder_pid; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$world"
}
trap cleanup EXIT

echo tavrelle-test-provided >"$world/list"
lists_lock=$world/lists/lock
dpkg_lock=$world/dpkg/lock-frontend

# Takes the locks named (as apt takes them: fcntl, whole file), says "held", then lets go of one for
# each line on its input, in order, and of all at the end of it.
mkfifo "$world/to_holder" "$world/from_holder" "$world/from_script"
start_holder() {
  python3 -c '
import fcntl, os, sys
locks = []
for path in sys.argv[1:]:
    fd = os.open(path, os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    locks.append(fd)
print("held", flush=True)
for fd in locks:
    if not sys.stdin.readline():
        break
    os.close(fd)
    print("let go", flush=True)
' "$@" <"$world/to_holder" >"$world/from_holder" &
  holder_pid=$!
  exec {to_holder}>"$world/to_holder" {from_holder}<"$world/from_holder"
  read -r -t 30 -u "$from_holder" line && [[ $line == held ]] || fail "the holder did not take its locks"
}
let_go() {
  echo >&"$to_holder"
  read -r -t 30 -u "$from_holder" line && [[ $line == "let go" ]] || fail "the holder did not let go"
}
stop_holder() {
  exec {to_holder}>&- {from_holder}<&-
  wait "$holder_pid" || true
  holder_pid=
}

# Starts the script with the given bound, its output read line by line as it comes.
start_script() {
  : >"$world/output"
  TAVRELLE_APT_LOCK_WAIT=$1 "$script" "$world/list" >"$world/from_script" 2>&1 &
  script_pid=$!
  exec {from_script}<"$world/from_script"
}
# Reads the script's output until a line holds TEXT; fails at its end or after 60 s without it.
expect() {
  local line
  while IFS= read -r -t 60 -u "$from_script" line; do
    echo "$line" >>"$world/output"
    [[ $line == *"$1"* ]] && return 0
  done
  fail "the script never said \"$1\""
}
# Reads the rest of its output and its exit status.
finish_script() {
  local line
  while IFS= read -r -t 60 -u "$from_script" line; do
    echo "$line" >>"$world/output"
  done
  exec {from_script}<&-
  status=0
  wait "$script_pid" || status=$?
  script_pid=
}

# Both locks held: the script waits for each in turn and then installs nothing.
start_holder "$lists_lock" "$dpkg_lock"
start_script 120
expect "Waiting up to 120 s for python3 (process $holder_pid), which holds the package lists ($lists_lock)"
kill -0 "$script_pid" 2>/dev/null || fail "the script ended instead of waiting for the package lists"
grep -q 'Reading package lists' "$world/output" && fail "apt-get ran while the package lists were held"
let_go
expect "Waiting for cache lock: Could not get lock $dpkg_lock. It is held by process $holder_pid"
kill -0 "$script_pid" 2>/dev/null || fail "the script ended instead of waiting for dpkg's lock"
let_go
finish_script
((status == 0)) || fail "the script ended with $status once both locks were free"
grep -q 'tavrelle-test-present is already the newest version' "$world/output" ||
  fail "apt-get did not find the package installed"
stop_holder
echo "ok: waited for the package lists and dpkg's lock, then went on"

# Past the bound: each lock is given up on, the script fails and says which lock whose holder kept.
start_holder "$lists_lock"
start_script 1
expect "Gave up after 1 s: python3 (process $holder_pid) still holds the package lists ($lists_lock)"
finish_script
((status != 0)) || fail "the script succeeded while the package lists stayed held"
grep -q 'Reading package lists' "$world/output" && fail "apt-get ran while the package lists were held"
stop_holder
echo "ok: gave up on the package lists past its bound"

start_holder "$dpkg_lock"
start_script 1
expect "Unable to acquire the dpkg frontend lock ($dpkg_lock)"
finish_script
((status != 0)) || fail "the script succeeded while dpkg's lock stayed held"
stop_holder
echo "ok: gave up on dpkg's lock past its bound"
