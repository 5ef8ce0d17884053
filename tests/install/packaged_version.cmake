# SPDX-License-Identifier: GPL-3.0-or-later
# A copy of the tree whose project() names another version: the packaged build's metainfo gives its
# newest release that version, and its manual page's header names it, as the files it installs.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

make_scratch(packaged-version scratch)
file(REAL_PATH ${SOURCE_DIR} source_dir)
set(tree ${scratch}/tree)
copy_tree(${source_dir} ${tree})

# Not a version that the tree names anywhere, so that a number written by hand cannot pass for it.
set(version 9.8.7)
file(READ ${tree}/CMakeLists.txt top_level)
string(REGEX REPLACE "(\nproject\\(Tavrelle VERSION )[0-9.]+" "\\1${version}" changed "${top_level}")
if(changed STREQUAL top_level)
    message(FATAL_ERROR "The top-level CMakeLists.txt has no project(Tavrelle VERSION ...) to change")
endif()
file(WRITE ${tree}/CMakeLists.txt "${changed}")

run_step("Configuring the packaged build of version ${version}"
    ${CMAKE_COMMAND} -S ${tree} -B ${tree}/build-package -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DQt6_DIR=${QT6_DIR}
    -DCMAKE_BUILD_TYPE=Release -DTAVRELLE_PACKAGED=ON -DBUILD_TESTING=OFF)

# The files that the install rules take, as cmake_install.cmake names them.
file(READ ${tree}/build-package/cmake_install.cmake install_script)
foreach(name ${APP_ID}.metainfo.xml tavrelle.1.gz)
    string(REGEX MATCH "\"([^\"]*/${name})\"" _ "${install_script}")
    if(NOT CMAKE_MATCH_1)
        message(FATAL_ERROR "The packaged build installs no ${name}")
    endif()
    set(installed_${name} ${CMAKE_MATCH_1})
endforeach()
documented_versions(${installed_${APP_ID}.metainfo.xml} ${installed_tavrelle.1.gz} release page)
expect_equal("The newest release in the metainfo" "${release}" "${version}")
expect_equal("The version in the manual page's header" "${page}" "${version}")

file(REMOVE_RECURSE ${scratch})
