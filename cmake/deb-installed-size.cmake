# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack once it has made the packages: sets the Installed-Size of each .deb from what the
# package holds, counted as dpkg-gencontrol counts it. CPack's own figure follows symbolic links, so
# the link to the system's avrdude.conf counted as the whole file on the build machine.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(work ${CPACK_TOPLEVEL_DIRECTORY}/installed-size)
    file(REMOVE_RECURSE ${work})
    file(MAKE_DIRECTORY ${work}/members ${work}/data ${work}/control)
    execute_process(COMMAND ar x ${package} WORKING_DIRECTORY ${work}/members COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB data_archive ${work}/members/data.tar.*)
    file(GLOB control_archive ${work}/members/control.tar.*)
    cmake_path(GET control_archive FILENAME control_name)
    cmake_path(GET data_archive FILENAME data_name)

    # dpkg-gencontrol's rule: one KiB per directory and link, each file's size rounded up to whole
    # KiB, the tree's own top directory included (the glob below leaves it out). A hard-linked file
    # would count once; CPack makes none.
    file(ARCHIVE_EXTRACT INPUT ${data_archive} DESTINATION ${work}/data)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true ${work}/data/*)
    set(kib 1)
    foreach(entry IN LISTS entries)
        if(IS_SYMLINK ${entry} OR IS_DIRECTORY ${entry})
            math(EXPR kib "${kib} + 1")
        else()
            file(SIZE ${entry} bytes)
            math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
        endif()
    endforeach()

    file(ARCHIVE_EXTRACT INPUT ${control_archive} DESTINATION ${work}/control)
    file(READ ${work}/control/control control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    # The control file keeps the time stamp that CPack gave it (SOURCE_DATE_EPOCH's, see
    # package-time.cmake), so that the .deb's bytes do not depend on when it was made.
    file(TIMESTAMP ${work}/control/control stamp "%s" UTC)
    file(WRITE ${work}/control/control "${control}")
    execute_process(COMMAND touch --date=@${stamp} ${work}/control/control COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB control_files RELATIVE ${work}/control ${work}/control/*)
    list(TRANSFORM control_files PREPEND ./)
    # The members keep their names and order; control files belong to root and are readable by
    # all but writable by root alone, as CPack made them.
    execute_process(
        COMMAND tar --create --auto-compress --file ${work}/members/${control_name}
                --owner=root:0 --group=root:0 --mode=u+rw,go+r,go-w
                --directory ${work}/control ${control_files}
        COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${package})
    execute_process(COMMAND ar rc ${package} debian-binary ${control_name} ${data_name}
        WORKING_DIRECTORY ${work}/members COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS "Installed-Size of ${package}: ${kib} KiB")
    file(REMOVE_RECURSE ${work})
endforeach()
