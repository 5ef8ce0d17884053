#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Linux program for a Raspberry Pi, arm64 (64-bit Raspberry Pi OS) or armhf (32-bit), cross-built on
# this amd64 machine and tested under qemu-user, in Debian roots made and entered by scripts/debian-root.sh:
# nothing is added to the machine's own dpkg or binfmt_misc. Steps, each timed:
#   1. builds the program and its tests (preset ARCH, build-ARCH/) in an amd64 Debian 12 root that has
#      arm64 and armhf added, with warnings as errors;
#   2. there, builds the .deb and .tar.gz as a packager does and checks them as the amd64 ones are,
#      lintian and hardening-check included, and rebuilds them byte for byte from a second copy of the
#      tree (test preset ARCH-packages);
#   3. runs the Linux suite in an ARCH Debian 12 root (test preset ARCH-emulated: all but the install
#      tests and the few that cannot run under emulation, labelled qemu-user-*);
#   4. installs that .deb there with apt and starts the program; for arm64, on Debian 13 as well.
# The roots are cached (see scripts/debian-root.sh); a first run makes them. Extra arguments go to the
# suite's ctest. Non-zero on any failure.
# Usage: test-arm.sh arm64|armhf [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: test-arm.sh arm64|armhf [ctest arguments...]"
(($# >= 1)) || { echo "$usage" >&2; exit 1; }
arch=$1
shift
case $arch in
arm64 | armhf) ;;
*) echo "$usage" >&2; exit 1 ;;
esac
cd "$root"

debian_root=$root/scripts/debian-root.sh
# One build root serves both architectures, so that the two runs share it.
build_root=(bookworm amd64 --add-arch arm64 --add-arch armhf
  --lists scripts/debian-packages.txt scripts/debian-packages-cross.txt)
suite_root=(bookworm "$arch" --lists scripts/debian-packages-arm-suite.txt)

timed() {
  local what=$1 start=$SECONDS
  shift
  echo "test-arm.sh $arch: $what"
  "$@"
  echo "test-arm.sh $arch: $what took $((SECONDS - start)) s"
}

# The roots, made once and then taken from the cache: apart, so that their times show.
make_root() {
  "$debian_root" make "$@" >/dev/null
}
# Raspberry Pi OS moved to Debian 13; its arm64 libraries keep their names there, or provide them.
start_root=(trixie arm64 --lists scripts/debian-packages-arm-start.txt)
timed "the build root" make_root "${build_root[@]}"
timed "the $arch root" make_root "${suite_root[@]}"
[[ $arch != arm64 ]] || timed "the Debian 13 arm64 root" make_root "${start_root[@]}"
timed "building for $arch" "$debian_root" run "${build_root[@]}" -- \
  sh -c 'cmake --preset "$0" >/dev/null && cmake --build --preset "$0" --parallel "$(nproc)"' "$arch"
timed "the $arch packages" "$debian_root" run "${build_root[@]}" -- ctest --preset "$arch-packages"
timed "the suite under emulation" "$debian_root" run "${suite_root[@]}" -- \
  sh -c 'exec ctest --preset "$0" --parallel "$(nproc)" "$@"' "$arch-emulated" "$@"

debs=("build-$arch"/tests/install/package-build/tavrelle_*_"$arch".deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  echo "test-arm.sh: the package test left no single .deb for $arch: ${debs[*]}" >&2
  exit 1
fi
timed "installing and starting ${debs[0]##*/} on Debian 12" \
  "$debian_root" run "${suite_root[@]}" -- tests/install/deb_starts.sh "${debs[0]}"
[[ $arch != arm64 ]] || timed "installing and starting ${debs[0]##*/} on Debian 13" \
  "$debian_root" run "${start_root[@]}" -- tests/install/deb_starts.sh "${debs[0]}"
