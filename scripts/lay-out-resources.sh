#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Lays out a resource base in DEST: avrdude/ pointing at the system's avrdude and its configuration
# file, and firmware/ holding a fresh copy of the sample library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=$1
mkdir -p "$dest/avrdude"
ln -sfn "$(command -v avrdude)" "$dest/avrdude/avrdude"
ln -sfn /etc/avrdude.conf "$dest/avrdude/avrdude.conf"
rm -rf "$dest/firmware"
cp -r "$root/samples/firmware" "$dest/firmware"
