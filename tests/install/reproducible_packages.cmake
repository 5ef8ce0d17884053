# SPDX-License-Identifier: GPL-3.0-or-later
# Two clean copies of the tree at one commit, in two folders that have nothing in common but the
# machine, the second's path with a space and a letter outside ASCII (where dpkg-buildflags gives no
# -ffile-prefix-map), each packaged with the commands that the README gives a packager, one after the other and
# under different umasks, with no SOURCE_DATE_EPOCH in the environment: the .deb and the .tar.gz come
# out byte for byte the same. A copy is a clone of the commit with the tree's files as they are now, so
# that the test sees uncommitted changes too.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)
unset(ENV{DESTDIR})
unset(ENV{SOURCE_DATE_EPOCH})

make_scratch(reproducible-packages scratch)

file(REAL_PATH ${SOURCE_DIR} source_dir)

# Packages the copy in DIR as the README says, under UMASK; sets OUT_VAR to the folder of its packages.
function(package dir umask out_var)
    run_step("Configuring ${dir}" ${CMAKE_COMMAND} -S . -B build-package -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=Release -DTAVRELLE_PACKAGED=ON -DBUILD_TESTING=OFF
        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} ${nested_compiler}
        WORKING_DIRECTORY ${dir})
    run_step("Building ${dir}" ${CMAKE_COMMAND} --build build-package --parallel ${JOBS} WORKING_DIRECTORY ${dir})
    run_step("Packaging ${dir}" sh -c "umask ${umask} && cd build-package && exec \"$0\"" ${CMAKE_CPACK_COMMAND}
        WORKING_DIRECTORY ${dir})
    set(${out_var} ${dir}/build-package PARENT_SCOPE)
endfunction()

set(first ${scratch}/first/tavrelle)
set(second "${scratch}/second/my boards/ü-place")
copy_tree(${source_dir} ${first})
copy_tree(${source_dir} ${second})
package(${first} 022 first_packages)
package(${second} 077 second_packages)

# Where two archives differ, for the failure message: each archive's listing with owners, modes and
# full times, and the sums of its members for a .deb.
function(describe archive out_var)
    if(archive MATCHES "\\.deb$")
        execute_process(COMMAND dpkg-deb --ctrl-tarfile ${archive} COMMAND tar -tv --full-time
            OUTPUT_VARIABLE control_listing)
        execute_process(COMMAND dpkg-deb --fsys-tarfile ${archive} COMMAND tar -tv --full-time
            OUTPUT_VARIABLE data_listing)
        execute_process(COMMAND dpkg-deb --ctrl-tarfile ${archive} COMMAND sha256sum OUTPUT_VARIABLE control_sum)
        execute_process(COMMAND dpkg-deb --fsys-tarfile ${archive} COMMAND sha256sum OUTPUT_VARIABLE data_sum)
        set(text "control.tar ${control_sum}${control_listing}data.tar ${data_sum}${data_listing}")
    else()
        execute_process(COMMAND tar -tvzf ${archive} --full-time OUTPUT_VARIABLE text)
    endif()
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

foreach(pattern *.deb *.tar.gz)
    file(GLOB first_files ${first_packages}/${pattern})
    file(GLOB second_files ${second_packages}/${pattern})
    list(LENGTH first_files first_count)
    list(LENGTH second_files second_count)
    if(NOT first_count EQUAL 1 OR NOT second_count EQUAL 1)
        message(FATAL_ERROR "Each copy was to make one ${pattern}: ${first_files} and ${second_files}")
    endif()
    cmake_path(GET first_files FILENAME first_name)
    cmake_path(GET second_files FILENAME second_name)
    expect_equal("The second copy's ${pattern}" "${second_name}" "${first_name}")
    file(SHA256 ${first_files} first_sum)
    file(SHA256 ${second_files} second_sum)
    if(NOT first_sum STREQUAL second_sum)
        describe(${first_files} first_text)
        describe(${second_files} second_text)
        expect_equal("${second_name} of ${second} (SHA256 ${second_sum}) against that of ${first} (SHA256 ${first_sum})"
            "${second_text}" "${first_text}")
        message(FATAL_ERROR "${first_name} differs between ${first} and ${second}, with the same listing")
    endif()
    message(STATUS "${first_name}: SHA256 ${first_sum} from both copies")
endforeach()

file(REMOVE_RECURSE ${scratch})
