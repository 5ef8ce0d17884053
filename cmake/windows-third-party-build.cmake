# SPDX-License-Identifier: GPL-3.0-or-later
# Included after every project() of the Qt and avrdude builds for Windows (CMAKE_PROJECT_INCLUDE, given
# by scripts/build-windows.sh), so that two builds from the same tarballs give the same binaries in any
# cache: each is built in a scratch folder with a random name (TAVRELLE_BUILD_ROOT), which the compiler
# writes into __FILE__ strings and debugging information unless it is mapped to ".", and the linker
# would stamp the time of the build into the PE header and the export directory. The entry serves
# every commit, so it carries no time (0); stripping for the release stamps the header with the
# commit's time, and the export directory, which stripping leaves, stays 0.
if(NOT IS_ABSOLUTE "${TAVRELLE_BUILD_ROOT}")
    message(FATAL_ERROR "TAVRELLE_BUILD_ROOT must name the folder that the build happens in")
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${TAVRELLE_BUILD_ROOT}=.>")
add_link_options(LINKER:--no-insert-timestamp)
