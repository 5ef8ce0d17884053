# SPDX-License-Identifier: GPL-3.0-or-later
# Run at install time: gives every text file of the Windows package (the read-me, the licences,
# avrdude's configuration and the HEX images) the CRLF line endings that Windows' tools expect.
# avrdude reads both its configuration and HEX images with either ending. Extensions count in any
# case, as the firmware library lists an image ending in ".Hex" as one ending in ".hex".
file(GLOB_RECURSE installed LIST_DIRECTORIES false "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*")
foreach(file IN LISTS installed)
    cmake_path(GET file EXTENSION LAST_ONLY extension)
    string(TOLOWER "${extension}" extension)
    if(NOT extension MATCHES "^\\.(txt|conf|hex)$")
        continue()
    endif()
    file(READ "${file}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${file}" "${text}")
endforeach()
