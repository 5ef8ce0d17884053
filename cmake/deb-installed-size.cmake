# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack once it has made the packages: sets the Installed-Size of each .deb from what the
# package holds, counted as dpkg-gencontrol counts it. CPack's own figure follows symbolic links, so
# the link to the system's avrdude.conf counted as the whole file on the build machine.
# dpkg-deb unpacks the package and packs it again: its files belong to root, in the order of their
# names, with times no later than SOURCE_DATE_EPOCH's (package-time.cmake), which also dates the
# package's members, so that the .deb's bytes do not depend on when or where it was made.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/installed-size)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)

    # dpkg-gencontrol's rule: one KiB per directory and link, each file's size rounded up to whole
    # KiB, the tree's own top directory included (the glob below leaves it out). A hard-linked file
    # would count once; CPack makes none.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true ${tree}/*)
    list(FILTER entries EXCLUDE REGEX "^${tree}/DEBIAN(/|$)")
    set(kib 1)
    foreach(entry IN LISTS entries)
        if(IS_SYMLINK ${entry} OR IS_DIRECTORY ${entry})
            math(EXPR kib "${kib} + 1")
        else()
            file(SIZE ${entry} bytes)
            math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
        endif()
    endforeach()

    # The control file keeps its time and its mode: rewritten in place, not replaced.
    set(control ${tree}/DEBIAN/control)
    file(TIMESTAMP ${control} stamp "%s" UTC)
    file(READ ${control} fields)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" fields "${fields}")
    file(WRITE ${control} "${fields}")
    execute_process(COMMAND touch --date=@${stamp} ${control} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${package})
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${package}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS "Installed-Size of ${package}: ${kib} KiB")
    file(REMOVE_RECURSE ${tree})
endforeach()
