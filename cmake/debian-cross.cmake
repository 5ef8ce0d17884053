# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiles for another Debian architecture on an amd64 Debian that has that architecture added
# (dpkg --add-architecture), crossbuild-essential-ARCH and Qt's ARCH development packages beside the
# amd64 ones: cmake/debian-arm64.cmake and cmake/debian-armhf.cmake set the architecture and include
# this file. Debian's multiarch layout keeps every architecture's libraries and CMake packages under
# /usr/lib/TRIPLET, so the library architecture alone points the search at the target's; Qt's build
# tools (moc, rcc, uic) are the machine's own, from the amd64 Qt under /usr.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TAVRELLE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVRELLE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TAVRELLE_CROSS_TRIPLET})
set(QT_HOST_PATH /usr)
execute_process(COMMAND dpkg-architecture --query DEB_BUILD_MULTIARCH
    OUTPUT_VARIABLE build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${build_multiarch}/cmake)

# The library and include search stays in the target's folders; programs run during the build are
# the machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The package's architecture and Debian's build flags are the target's, not the machine's.
set(TAVRELLE_DEBIAN_ARCH ${TAVRELLE_CROSS_DEBIAN_ARCH})
