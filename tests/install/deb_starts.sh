#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the .deb DEB as a user does, with apt-get install ./FILE, on a Debian that already holds what
# it depends on (scripts/debian-root.sh runs it without a network), checks that dpkg took it for this machine's architecture, and
# starts the installed program from a folder where nothing of it lies, as the desktop's menu would:
# its window, of the class that its desktop entry names, must open (window_opens.sh).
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
echo "deb_starts.sh: $(basename "$deb") installed for $arch on Debian $(cat /etc/debian_version), and its window opened"
