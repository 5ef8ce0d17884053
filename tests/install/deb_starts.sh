#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# In a Debian root (scripts/debian-root.sh): installs the .deb DEB as the README tells a user, with
# apt-get install ./FILE, which must find what it depends on among the release's packages (those in the
# root already, where the run has no network), checks that dpkg took it for the root's architecture,
# and starts the installed program as its desktop entry does, from a folder where nothing of it lies:
# its window, of the class that the entry names, must open (window_opens.sh). The udev rule that lets
# the user at the desktop open the board's port is where the README says; last, the package is removed.
# Usage: deb_starts.sh DEB
set -euo pipefail
(($# == 1)) || { echo "usage: deb_starts.sh DEB" >&2; exit 1; }
deb=$(realpath "$1")
fail() {
  echo "deb_starts.sh: $*" >&2
  exit 1
}

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb"
package=$(dpkg-deb --field "$deb" Package)
arch=$(dpkg-query --show --showformat='${Architecture}' "$package")
[[ $arch == "$(dpkg --print-architecture)" ]] || fail "$package is installed for $arch on $(dpkg --print-architecture)"

desktop=$(dpkg-query --listfiles "$package" | grep -E '^/usr/share/applications/[^/]+\.desktop$') ||
  fail "$package installs no desktop entry"
command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
program=$(command -v "$command") || fail "the desktop entry's command $command is not on the PATH"
elsewhere=$(mktemp -d)
trap 'rm -rf "$elsewhere"' EXIT
"$(dirname "$0")/window_opens.sh" "$program" "$elsewhere" "$class"
rule=/usr/lib/udev/rules.d/60-avrdude.rules
grep -q 'TAG+="uaccess"' "$rule" || fail "$rule gives no uaccess"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "$package"
[[ ! -e $program ]] || fail "apt-get remove left $program"
echo "deb_starts.sh: $(basename "$deb") installed for $arch on Debian $(cat /etc/debian_version), its window opened, and it was removed"
