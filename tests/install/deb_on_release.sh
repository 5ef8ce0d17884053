#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The .deb built on this machine on another Debian release: in a fresh root of SUITE (as
# scripts/test-in-root.sh makes it), installed, started and removed by deb_starts.sh.
# Usage: deb_on_release.sh SOURCE_DIR PACKAGE_DIR SUITE (PACKAGE_DIR: where the build left the .deb)
set -euo pipefail
source_dir=$1
suite=$3
debs=("$(realpath "$2")"/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "not one .deb in $2: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}

lists=("$source_dir"/scripts/debian-packages{,-test,-fresh-clone}.txt)
exec "$source_dir/scripts/debian-root.sh" run "$suite" amd64 --lists "${lists[@]}" -- \
  "$source_dir/tests/install/deb_starts.sh" "$deb"
