# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-compiles for 64-bit Windows with Debian's mingw-w64. The posix-thread compilers are the ones
# whose libstdc++ has std::thread and std::mutex, which Qt needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRELLE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVRELLE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRELLE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRELLE_MINGW_TRIPLET}-windres)

# Libraries and headers come from the target's sysroot and from the prefixes given in
# CMAKE_PREFIX_PATH (the cross-built Qt); programs run during the build come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRELLE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
