# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the Windows test programs under Wine, as ctest runs the Linux ones. Every run of the suite makes
# one prefix that all its tests share (test wine_prefix) and stops its Wine server at the end.

find_program(TAVRELLE_WINE wine REQUIRED)

# How a Windows test program names a file of the build: Wine shows the Linux root as drive Z:.
set(TAVRELLE_TEST_ROOT Z:)

set(TAVRELLE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(TAVRELLE_WINE_RUN_DIR ${CMAKE_BINARY_DIR}/wine-run)

# The prefix's COM ports. Each open of /dev/ptmx is a new pseudo-terminal, a terminal that Wine's serial
# layer can configure, so the first two behave as free ports; the third names a link that each simulated
# board points at its own terminal. Wine keeps its own COM1 and COM2 beside them.
set(TAVRELLE_WINE_TERMINAL_PORT COM3)
set(TAVRELLE_WINE_HIGH_PORT COM12)
set(TAVRELLE_WINE_BOARD_PORT COM21)
set(TAVRELLE_WINE_BOARD_LINK ${TAVRELLE_WINE_RUN_DIR}/board-port)

# Qt's DLLs and the compiler's runtime, found by Wine on its PATH instead of beside every test program.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
    OUTPUT_VARIABLE libwinpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
cmake_path(GET libstdcxx PARENT_PATH compiler_runtime_dir)
cmake_path(GET libwinpthread PARENT_PATH winpthread_dir)
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
cmake_path(GET qt_core_dll PARENT_PATH qt_bin_dir)
cmake_path(GET qt_bin_dir PARENT_PATH qt_prefix)
set(TAVRELLE_WINE_DLL_DIRS "${qt_bin_dir}:${compiler_runtime_dir}:${winpthread_dir}")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${TAVRELLE_WINE_PREFIX}
    ${TAVRELLE_WINE_RUN_DIR} ${TAVRELLE_WINE_DLL_DIRS})
# QtTest reports to the debugger, not to its standard output, when it finds no console.
set(TAVRELLE_WINE_ENVIRONMENT
    QT_FORCE_STDERR_LOGGING=1
    QT_PLUGIN_PATH=Z:${qt_prefix}/plugins
    QT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu
    TAVRELLE_WINE_RUN_DIR=${TAVRELLE_WINE_RUN_DIR}
    TAVRELLE_WINE_BOARD_PORT=${TAVRELLE_WINE_BOARD_PORT}
    TAVRELLE_WINE_BOARD_LINK=${TAVRELLE_WINE_BOARD_LINK})

add_executable(desktop_keeper ${CMAKE_CURRENT_LIST_DIR}/desktop_keeper.cpp)
target_link_libraries(desktop_keeper PRIVATE tavrelle_warnings tavrelle_sanitizers)
add_test(NAME wine_prefix
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-prefix.sh ${TAVRELLE_WINE_PREFIX} ${TAVRELLE_WINE_RUN_DIR}
            $<TARGET_FILE:desktop_keeper>
            ${TAVRELLE_WINE_TERMINAL_PORT}=/dev/ptmx ${TAVRELLE_WINE_HIGH_PORT}=/dev/ptmx
            ${TAVRELLE_WINE_BOARD_PORT}=${TAVRELLE_WINE_BOARD_LINK})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine LABELS windows TIMEOUT 600)
add_test(NAME wine_stop
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/stop-prefix.sh ${TAVRELLE_WINE_PREFIX} ${TAVRELLE_WINE_RUN_DIR})
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS windows TIMEOUT 120)

# Marks a test as one of the Windows suite's, run in its prefix.
function(tavrelle_wine_test name)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${TAVRELLE_WINE_ENVIRONMENT})
    set_property(TEST ${name} APPEND PROPERTY LABELS windows)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
endfunction()
