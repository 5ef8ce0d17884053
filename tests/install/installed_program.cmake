# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the project a second time with TAVRELLE_PACKAGED=ON, installs it under a fresh prefix and
# checks, from a working directory that has nothing to do with either, that the installed program
# finds its resources in the installed resource folder while the ordinary build finds nothing there.

# A DESTDIR left in the environment would move the installation away from the prefix under test.
unset(ENV{DESTDIR})

include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

# Runs the resource report in DIR and returns what it printed.
function(report_in dir report out_var)
    execute_process(COMMAND ${report} WORKING_DIRECTORY ${dir}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${report} failed (${result}):\n${output}${errors}")
    endif()
    set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# The report a catalogue gives for a resource base; the folders in code point order.
function(expected_report base folders out_var)
    set(text "resource_base ${base}\n")
    string(APPEND text "avrdude_exe ${base}/avrdude/avrdude\n")
    string(APPEND text "avrdude_conf ${base}/avrdude/avrdude.conf\n")
    string(APPEND text "firmware_dir ${base}/firmware\n")
    foreach(folder IN LISTS folders)
        string(APPEND text "firmware_folder ${folder}\n")
    endforeach()
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

run_step("Configuring the packaged build"
    ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${PACKAGED_BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} ${nested_compiler}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DTAVRELLE_WERROR=${WERROR}
    -DTAVRELLE_PACKAGED=ON)
run_step("Building the packaged build"
    ${CMAKE_COMMAND} --build ${PACKAGED_BUILD_DIR} --target tavrelle resource_report --parallel ${JOBS})

make_scratch(installed-program scratch)
set(prefix ${scratch}/prefix)
set(elsewhere ${scratch}/elsewhere)
file(MAKE_DIRECTORY ${prefix} ${elsewhere})

run_step("Installing the packaged build" ${CMAKE_COMMAND} --install ${PACKAGED_BUILD_DIR} --prefix ${prefix})
set(installed_report ${prefix}/${INSTALL_BINDIR}/resource_report)
if(EXISTS ${installed_report})
    message(FATAL_ERROR "The package's own install holds the test's resource_report")
endif()
run_step("Installing resource_report beside the program"
    ${CMAKE_COMMAND} --install ${PACKAGED_BUILD_DIR} --prefix ${prefix} --component resource_report)

set(resources ${prefix}/${INSTALL_RESOURCEDIR})
foreach(link avrdude avrdude.conf)
    if(NOT IS_SYMLINK ${resources}/avrdude/${link})
        message(FATAL_ERROR "${resources}/avrdude/${link} is not a symbolic link")
    endif()
endforeach()
file(READ_SYMLINK ${resources}/avrdude/avrdude target)
expect_equal("avrdude link" "${target}" "${SYSTEM_AVRDUDE}")
file(READ_SYMLINK ${resources}/avrdude/avrdude.conf target)
expect_equal("avrdude.conf link" "${target}" "${SYSTEM_AVRDUDE_CONF}")

file(GLOB_RECURSE installed_library LIST_DIRECTORIES true RELATIVE ${resources}/firmware ${resources}/firmware/*)
file(GLOB_RECURSE sample_library LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/samples/firmware
    ${SOURCE_DIR}/samples/firmware/*)
list(SORT installed_library)
list(SORT sample_library)
expect_equal("Installed firmware library" "${installed_library}" "${sample_library}")
if(NOT EXISTS ${prefix}/share/applications/${APP_ID}.desktop)
    message(FATAL_ERROR "No desktop entry ${APP_ID}.desktop under ${prefix}/share/applications")
endif()

file(GLOB sample_entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/samples/firmware
    ${SOURCE_DIR}/samples/firmware/*)
set(sample_folders "")
foreach(entry IN LISTS sample_entries)
    if(IS_DIRECTORY ${SOURCE_DIR}/samples/firmware/${entry})
        list(APPEND sample_folders ${entry})
    endif()
endforeach()
# A plain STRING sort compares bytes, which for UTF-8 is code point order.
list(SORT sample_folders)
if(NOT sample_folders)
    message(FATAL_ERROR "The sample library under ${SOURCE_DIR}/samples/firmware has no folders")
endif()

report_in(${elsewhere} ${installed_report} report)
expected_report(${resources} "${sample_folders}" expected)
expect_equal("What the packaged build sees from ${elsewhere}" "${report}" "${expected}")

report_in(${elsewhere} ${ORDINARY_REPORT} report)
expected_report(${elsewhere} "" expected)
expect_equal("What the ordinary build sees from ${elsewhere}" "${report}" "${expected}")

# The installed program, started where nothing of it lies, opens its window, of the class by which
# its desktop entry knows it.
file(STRINGS ${prefix}/share/applications/${APP_ID}.desktop window_class REGEX "^StartupWMClass=")
string(REPLACE "StartupWMClass=" "" window_class "${window_class}")
if(window_class STREQUAL "")
    message(FATAL_ERROR "The desktop entry names no StartupWMClass")
endif()
run_step("Opening the installed program's window"
    ${SOURCE_DIR}/tests/install/window_opens.sh ${prefix}/${INSTALL_BINDIR}/tavrelle ${elsewhere} ${window_class})

file(REMOVE_RECURSE ${scratch})
