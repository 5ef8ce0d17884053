#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages of the given lists that are not installed yet (one package a line,
# '#' starts a comment); updates the package index once, and only if something is missing.
# Another run of the package manager (unattended-upgrades at a desktop's first boot, a software
# centre) is waited for, up to TAVRELLE_APT_LOCK_WAIT seconds (600 unless set), and then given up on.
# Usage: install-packages.sh LIST_FILE...
set -euo pipefail

lock_wait=${TAVRELLE_APT_LOCK_WAIT:-600}

# The dpkg database that apt-get installs into (APT_CONFIG may name another than the machine's).
eval "$(apt-config shell status Dir::State::status/f)"
admindir=$(dirname "$status")

# A package counts as installed only as "install ok installed": one removed with its configuration
# left ("deinstall ok config-files"), half installed or unknown to dpkg is missing.
installed() {
  local states
  states=$(dpkg-query --admindir="$admindir" -W -f='${Status}\n' "$1" 2>/dev/null) || return 1
  grep -qx 'install ok installed' <<<"$states"
}

missing=()
for list in "$@"; do
  # A last line without a newline is a line too.
  while IFS= read -r line || [[ -n $line ]]; do
    read -r pkg _ <<<"${line%%#*}"
    [[ -z ${pkg-} ]] || installed "$pkg" || missing+=("$pkg")
  done <"$list"
done

((${#missing[@]})) || exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)

# "COMMAND (process PID)" of the process that holds the lock file, or nothing when it is free.
lock_holder() {
  "${sudo[@]}" lslocks --raw --noheadings --output PID,COMMAND,PATH |
    awk -v path="$1" '$3 == path { print $2 " (process " $1 ")"; exit }'
}

# apt-get waits for dpkg's lock when told to, but its update takes the package lists' lock at once or
# fails; so that lock is waited for here.
wait_for_lists_lock() {
  local lists lock holder deadline=$((SECONDS + lock_wait)) said=
  eval "$(apt-config shell lists Dir::State::Lists/d)"
  lock="${lists}lock"
  while holder=$(lock_holder "$lock") && [[ -n $holder ]]; do
    if ((SECONDS >= deadline)); then
      echo "Gave up after ${lock_wait} s: $holder still holds the package lists ($lock)." \
        "Let it finish, then run this again." >&2
      exit 1
    fi
    [[ -n $said ]] || echo "Waiting up to ${lock_wait} s for $holder, which holds the package lists ($lock)..."
    said=1
    sleep 1
  done
}

echo "Installing missing Debian packages: ${missing[*]}"
wait_for_lists_lock
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
  -o DPkg::Lock::Timeout="$lock_wait" "${missing[@]}"
