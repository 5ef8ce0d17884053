# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiles for Debian's armhf (32-bit Raspberry Pi OS) on amd64; see cmake/debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TAVRELLE_CROSS_TRIPLET arm-linux-gnueabihf)
set(TAVRELLE_CROSS_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
