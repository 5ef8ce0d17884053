# SPDX-License-Identifier: GPL-3.0-or-later
# Run at install time, after every binary has been stripped: when scripts/build-windows.sh signs the
# release (it sets TAVRELLE_SIGNATURES), signs the staged programs of ours, or attaches the signatures
# that their first staging made, so that the ZIP and the installer ship the same bytes. Otherwise nothing.
if("$ENV{TAVRELLE_SIGNATURES}" STREQUAL "")
    return()
endif()
foreach(program tavrelle.exe tavrelle-console.exe avrdude/avrdude.exe)
    get_filename_component(name ${program} NAME)
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/sign-windows.sh
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${program}" ${name} ${TAVRELLE_HOMEPAGE} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
