#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by run.sh and the test commands: installs the Debian packages that are missing, then
# configures and builds.
# Usage: setup.sh BUILD_DIR [extra cmake arguments...]
#          everything, tests included, with every package that testing needs;
#        setup.sh --program BUILD_DIR [extra cmake arguments...]
#          only the program, tests off, with only the packages that building and running need.
# Both may share one build folder: each sets BUILD_TESTING itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lists=("$root/scripts/debian-packages.txt")
testing=ON
target=()
if [[ ${1-} == --program ]]; then
  shift
  testing=OFF
  target=(--target tavrelle)
else
  lists+=("$root/scripts/debian-packages-test.txt")
fi
build_dir=$1
shift

"$root/scripts/install-packages.sh" "${lists[@]}"

if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DBUILD_TESTING=$testing" "$@"
else
  cmake "$build_dir" "-DBUILD_TESTING=$testing" "$@"
fi
cmake --build "$build_dir" --parallel "$(nproc)" "${target[@]}"
