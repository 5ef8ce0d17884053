# SPDX-License-Identifier: GPL-3.0-or-later
# What the install tests' scripts share.

# The compiler and Qt of the build that runs the test, for a nested configure: a cross-build's
# toolchain file (cmake/debian-cross.cmake) as well.
set(nested_compiler -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DQt6_DIR=${QT6_DIR})
if(TOOLCHAIN_FILE)
    list(APPEND nested_compiler -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

# Runs a step and stops the test with its whole output if it fails; quiet otherwise, since a
# nested configure and build print a lot.
function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
endfunction()

function(expect_equal what actual expected)
    if(NOT actual STREQUAL expected)
        # Indented lines keep message() from reflowing the texts being compared.
        string(REPLACE "\n" "\n    " expected "    ${expected}")
        string(REPLACE "\n" "\n    " actual "    ${actual}")
        message(FATAL_ERROR "${what}:\n  expected:\n${expected}\n  actual:\n${actual}")
    endif()
endfunction()

# Makes a fresh folder for one run of a test under the temporary folder and sets OUT_VAR to its
# canonical path, since the programs report canonical paths: the executable's as the kernel gives
# it, and getcwd().
function(make_scratch name out_var)
    if(DEFINED ENV{TMPDIR})
        set(temp_root $ENV{TMPDIR})
    else()
        set(temp_root /tmp)
    endif()
    string(RANDOM LENGTH 10 tag)
    set(scratch ${temp_root}/tavrelle-${name}-${tag})
    file(MAKE_DIRECTORY ${scratch})
    file(REAL_PATH ${scratch} scratch)
    set(${out_var} ${scratch} PARENT_SCOPE)
endfunction()

# Copies the tree in SOURCE into DIR: the files that git tracks or would track, over a clone of the
# commit, so that uncommitted changes come along; outside a checkout, every file but the build folders
# (SOURCE-DATE-EPOCH included).
function(copy_tree source dir)
    execute_process(COMMAND git -C ${source} rev-parse --show-toplevel
        RESULT_VARIABLE result OUTPUT_VARIABLE top_level OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(result STREQUAL "0" AND top_level STREQUAL source)
        run_step("Cloning ${source}" git clone --quiet --shared --no-checkout ${source} ${dir})
        set(list_files "git ls-files -z --cached --others --exclude-standard | xargs -0 -I{} sh -c 'test -e \"$1\" && printf \"%s\\\\0\" \"$1\"' - {}")
    else()
        file(MAKE_DIRECTORY ${dir})
        set(list_files "find . -mindepth 1 -maxdepth 1 ! -name 'build*' ! -name .cache -print0")
    endif()
    run_step("Copying the tree into ${dir}"
        sh -c "cd \"$0\" && ${list_files} | tar --null -T - -cf - | tar -xf - -C \"$1\"" ${source} ${dir})
endfunction()

# The version that the metainfo METAINFO gives its newest release (AppStream lists the newest first)
# and the one in the header of the manual page MANUAL_PAGE (gzipped or not), in OUT_RELEASE and OUT_PAGE.
function(documented_versions metainfo manual_page out_release out_page)
    file(READ ${metainfo} text)
    string(REGEX MATCH "<releases>[ \n]*<release version=\"([^\"]*)\"" _ "${text}")
    set(${out_release} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    execute_process(COMMAND gzip --decompress --stdout --force ${manual_page}
        OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCH "(^|\n)\\.TH [^\n]*\"Tavrelle ([^\"]*)\"" _ "${page}")
    set(${out_page} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
