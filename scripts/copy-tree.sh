#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copies the tree that holds this script into DEST as a fresh clone of it has it, with its files as
# they are: over a clone of the checkout that shares its objects, the files that git tracks or would
# track, uncommitted changes included. A tree that is no git checkout of its own (an unpacked source
# archive, which may lie inside another) gives every file but its build folders.
# Usage: copy-tree.sh DEST
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=$1
mkdir -p "$(dirname "$dest")"
if [[ $(git -C "$root" rev-parse --show-toplevel 2>/dev/null) == "$(cd "$root" && pwd -P)" ]]; then
  git clone --quiet --shared --no-checkout "$root" "$dest"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -I{} sh -c 'test -e "$1" && printf "%s\0" "$1"' - {} | tar --null -T - -cf -) | tar -xf - -C "$dest"
  git -C "$dest" reset --quiet
else
  mkdir -p "$dest"
  (cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name .cache -print0 | tar --null -T - -cf -) |
    tar -xf - -C "$dest"
fi
