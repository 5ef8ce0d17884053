#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The .deb built on this machine on another Debian release: in a fresh root of SUITE (as
# scripts/test-in-root.sh makes it), installed as the README tells a user, with apt-get, which must
# find what it depends on among that release's packages; then the installed program is started as the
# desktop entry starts it, from a folder of the user's, until its window opens; last, the package is
# removed. The udev rule that lets the user at the desktop open the board's port is where the README
# says, on that release too.
# Usage: deb_on_release.sh SOURCE_DIR PACKAGE_DIR SUITE (PACKAGE_DIR: where the build left the .deb)
set -euo pipefail
source_dir=$1
suite=$3
debs=("$(realpath "$2")"/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "not one .deb in $2: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}

lists=("$source_dir"/scripts/debian-packages{,-test,-fresh-clone}.txt)
exec "$source_dir/scripts/debian-root.sh" run "$suite" amd64 --lists "${lists[@]}" -- bash -c '
  set -euo pipefail
  source_dir=$1 deb=$2
  echo "On Debian $(cat /etc/debian_version):"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb"
  dpkg-query -W -f="installed \${Package} \${Version}\n" tavrelle
  desktop=/usr/share/applications/org.tavrelle.tavrelle.desktop
  command=$(sed -n "s/^Exec=\([^ ]*\).*/\1/p" "$desktop")
  class=$(sed -n "s/^StartupWMClass=//p" "$desktop")
  mkdir -p /root/elsewhere
  "$source_dir/tests/install/window_opens.sh" "$(command -v "$command")" /root/elsewhere "$class"
  rule=/usr/lib/udev/rules.d/60-avrdude.rules
  grep -q "TAG+=\"uaccess\"" "$rule" || { echo "$rule gives no uaccess" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tavrelle
  [[ ! -e /usr/bin/tavrelle ]] || { echo "apt-get remove left /usr/bin/tavrelle" >&2; exit 1; }
' deb_on_release "$source_dir" "$deb"
