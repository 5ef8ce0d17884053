# SPDX-License-Identifier: GPL-3.0-or-later
# What the install tests' scripts share.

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
