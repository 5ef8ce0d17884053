#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Formats C++ files as the tree is formatted: clang-format 14, Debian 12's, with the root .clang-format.
# Other versions write a few things otherwise (19, Debian 13's only one, writes "struct stat file{};" and
# joins some short member functions that 14 keeps on three lines), so on a machine without 14 it runs
# Debian 12's in a Debian 12 root (scripts/debian-root.sh), which it makes the first time.
# Usage: format.sh [clang-format options] FILE...
#        format.sh                                 (every C++ file that git tracks, in place)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
list=$root/scripts/debian-packages-format.txt
if (($# == 0)); then
  mapfile -d '' files < <(git -C "$root" ls-files -z '*.cpp' '*.h')
  set -- -i "${files[@]/#/$root/}"
fi

if [[ $(. /etc/os-release && echo "$VERSION_CODENAME") == bookworm ]]; then
  "$root/scripts/install-packages.sh" "$list"
fi
if [[ $(clang-format --version 2>/dev/null) =~ version\ 14\. ]]; then
  exec clang-format "$@"
fi
exec "$root/scripts/debian-root.sh" run bookworm amd64 --lists "$list" -- clang-format "$@"
