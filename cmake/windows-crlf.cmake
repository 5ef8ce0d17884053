# SPDX-License-Identifier: GPL-3.0-or-later
# Run at install time: gives every text file of the Windows package (the read-me, the licences,
# avrdude's configuration and the HEX images) the CRLF line endings that Windows' tools expect.
# avrdude reads both its configuration and HEX images with either ending.
file(GLOB_RECURSE text_files LIST_DIRECTORIES false
    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.txt"
    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.conf"
    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.hex"
    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/*.HEX")
foreach(file IN LISTS text_files)
    file(READ "${file}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${file}" "${text}")
endforeach()
