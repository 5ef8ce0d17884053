# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiles for Debian's arm64 (64-bit Raspberry Pi OS) on amd64; see cmake/debian-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAVRELLE_CROSS_TRIPLET aarch64-linux-gnu)
set(TAVRELLE_CROSS_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
