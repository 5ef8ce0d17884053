#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Lays out a resource base in DEST: avrdude/ pointing at the system's avrdude and its configuration
# file (where packaging/system-avrdude says that Debian puts them), and firmware/ holding a fresh copy
# of the sample library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=$1
mkdir -p "$dest/avrdude"
while IFS='=' read -r name target; do
  [[ -z $name || $name == \#* ]] && continue
  # A link to nothing would fail only inside avrdude, at the first FLASH.
  if [[ ! -e $target ]]; then
    echo "lay-out-resources.sh: no $target: install avrdude (sudo apt-get install avrdude)" >&2
    exit 1
  fi
  ln -sfn "$target" "$dest/avrdude/$name"
done <"$root/packaging/system-avrdude"
rm -rf "$dest/firmware"
cp -r "$root/samples/firmware" "$dest/firmware"
