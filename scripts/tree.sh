#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a build takes from Tavrelle's tree in ROOT, the same for every script and test that builds it.
# A git checkout of its own gives them from git; any other tree (an unpacked source archive, which may
# lie inside another checkout) from the SOURCE-COMMIT and SOURCE-DATE-EPOCH files that the archive holds.
# Usage:
#   tree.sh epoch ROOT       prints the time that every built file carries (SOURCE_DATE_EPOCH): the
#                            commit's, so that two builds of one commit, in any folder and at any time,
#                            give the same bytes; fails with neither git nor the file
#   tree.sh commit ROOT      prints the commit, "-dirty" after it with uncommitted changes
#   tree.sh copy ROOT DEST   copies the tree into the folder DEST (made if need be): in a checkout the
#                            files that git tracks or would track, in their present state (uncommitted
#                            changes included, files deleted since left out), elsewhere every file but
#                            the build folders
#   tree.sh clone ROOT DEST  the same copy as a fresh clone has it: in a checkout over a clone of it that
#                            shares its objects, so that git in DEST answers as in ROOT
set -euo pipefail
(($# >= 2)) || { echo "usage: tree.sh epoch|commit ROOT, or tree.sh copy|clone ROOT DEST" >&2; exit 2; }
what=$1
root=$(cd "$2" && pwd -P)
checkout=
[[ $(git -C "$root" rev-parse --show-toplevel 2>/dev/null) != "$root" ]] || checkout=yes

case $what in
epoch)
  if [[ -n $checkout ]]; then
    git -C "$root" log -1 --format=%ct
  elif [[ -f $root/SOURCE-DATE-EPOCH ]]; then
    cat "$root/SOURCE-DATE-EPOCH"
  else
    echo "tree.sh: $root is no git checkout of its own and has no SOURCE-DATE-EPOCH file" >&2
    exit 1
  fi
  ;;
commit)
  if [[ -n $checkout ]]; then
    git -C "$root" describe --always --dirty --abbrev=40
  else
    cat "$root/SOURCE-COMMIT" 2>/dev/null || echo unknown
  fi
  ;;
copy | clone)
  (($# == 3)) || { echo "usage: tree.sh $what ROOT DEST" >&2; exit 2; }
  mkdir -p "$(dirname "$3")"
  [[ $what != clone || -z $checkout ]] || git clone --quiet --shared --no-checkout "$root" "$3"
  mkdir -p "$3"
  if [[ -n $checkout ]]; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
      xargs -0 -I{} sh -c 'test -e "$1" && printf "%s\0" "$1"' - {} | tar --null -T - -cf -) | tar -xf - -C "$3"
  else
    (cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name .cache -print0 |
      tar --null -T - -cf -) | tar -xf - -C "$3"
  fi
  [[ $what != clone || -z $checkout ]] || git -C "$3" reset --quiet
  ;;
*)
  echo "tree.sh: no such question: $what" >&2
  exit 2
  ;;
esac
