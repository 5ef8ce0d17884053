# SPDX-License-Identifier: GPL-3.0-or-later
# The build's platform differences. The program's differences sit beside their users
# (catalogue/platform.h, app/*_platform.h, app/avrdude_console_*.cpp).

option(TAVRELLE_PACKAGED
    "Build the distribution: the program finds its resources beside its installed executable, not in the working directory"
    OFF)

if(WIN32)
    # A Windows package is a single folder: the executable, Qt's DLLs and the resources side by side.
    set(TAVRELLE_INSTALL_BINDIR .)
    set(TAVRELLE_INSTALL_RESOURCEDIR .)
    set(TAVRELLE_PACKAGE_GENERATORS ZIP)
    # Windows has no system avrdude: whoever packages supplies one (scripts/build-windows.sh builds it);
    # nothing third-party is committed.
    set(TAVRELLE_AVRDUDE_DIR "" CACHE PATH "Folder holding the avrdude.exe and avrdude.conf to package")
    set(TAVRELLE_THIRD_PARTY_LICENSES "" CACHE PATH
        "Folder holding the licences of the packaged Qt, avrdude and compiler runtime")
    # Two clones of a commit give the same binaries: the compiler writes no path of this clone (the
    # build folders lie under it) into __FILE__ strings and debugging information, and the linker no
    # time into the PE header, which stripping stamps with the commit's time (SOURCE_DATE_EPOCH).
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>")
    add_link_options(LINKER:--no-insert-timestamp)
else()
    # Files of any size on 32-bit systems too (armhf): off_t, stat() and the file calls are the 64-bit
    # ones in every compile of the build, as in Qt's own, so that a firmware library holding a file over
    # 2 GiB is read as any other rather than failing with EOVERFLOW.
    # time_t stays the distribution's: Debian 12's armhf libraries, Qt's among them, are built with a
    # 32-bit time_t, and a different one in this program's compiles would break their ABI wherever it
    # meets a time_t or a struct timespec; Debian 13's are built with a 64-bit one (_TIME_BITS=64), which
    # the packaged build takes there from dpkg-buildflags. The program measures time only with
    # monotonic clocks, which 32 bits hold for 68 years of uptime.
    add_compile_definitions(_FILE_OFFSET_BITS=64)
    include(GNUInstallDirs)
    set(TAVRELLE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
    set(TAVRELLE_INSTALL_RESOURCEDIR ${CMAKE_INSTALL_DATADIR}/tavrelle)
    set(TAVRELLE_PACKAGE_GENERATORS TGZ DEB)
    # The package uses the distribution's avrdude, so that it gets the distribution's fixes and udev rules:
    # where packaging/system-avrdude, which the scripts read too, says that Debian puts it, unless these
    # name another distribution's places.
    set(TAVRELLE_SYSTEM_AVRDUDE "" CACHE FILEPATH
        "The system's avrdude, which the package links to (empty: packaging/system-avrdude's)")
    set(TAVRELLE_SYSTEM_AVRDUDE_CONF "" CACHE FILEPATH
        "The system avrdude's configuration file, which the package links to (empty: packaging/system-avrdude's)")
    set(system_avrdude_list ${PROJECT_SOURCE_DIR}/packaging/system-avrdude)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${system_avrdude_list})
    file(STRINGS ${system_avrdude_list} system_avrdude_entries REGEX "^[^#]")
    # TAVRELLE_SYSTEM_AVRDUDE_PATH and TAVRELLE_SYSTEM_AVRDUDE_CONF_PATH: the places that the build uses.
    foreach(name avrdude avrdude.conf)
        string(TOUPPER TAVRELLE_SYSTEM_${name} variable)
        string(REPLACE . _ variable ${variable})
        set(${variable}_PATH ${${variable}})
        foreach(entry IN LISTS system_avrdude_entries)
            if(NOT ${variable}_PATH AND entry MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL name)
                set(${variable}_PATH ${CMAKE_MATCH_2})
            endif()
        endforeach()
        if(NOT ${variable}_PATH)
            message(FATAL_ERROR "${system_avrdude_list} names no ${name}, nor does ${variable}")
        endif()
    endforeach()
endif()

# What the tests, the benchmarks and the simulated board's self-test run as the system's avrdude
# (SYSTEM_AVRDUDE, SYSTEM_AVRDUDE_CONF): the one that the package links to. Windows has none.
add_library(tavrelle_system_avrdude INTERFACE)
if(NOT WIN32)
    target_compile_definitions(tavrelle_system_avrdude INTERFACE SYSTEM_AVRDUDE="${TAVRELLE_SYSTEM_AVRDUDE_PATH}"
        SYSTEM_AVRDUDE_CONF="${TAVRELLE_SYSTEM_AVRDUDE_CONF_PATH}")
endif()

# Turns the program's executable target into what the platform expects of a desktop program.
function(tavrelle_platform_executable target)
    if(WIN32)
        # A console window would open beside the program's own.
        set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    endif()
endfunction()

# Tells the target's sources where the packaged build's resources lie, relative to the executable's folder.
function(tavrelle_resource_location target)
    if(TAVRELLE_PACKAGED)
        cmake_path(RELATIVE_PATH TAVRELLE_INSTALL_RESOURCEDIR BASE_DIRECTORY ${TAVRELLE_INSTALL_BINDIR}
            OUTPUT_VARIABLE resource_dir)
        target_compile_definitions(${target} PRIVATE TAVRELLE_PACKAGED_RESOURCE_DIR="${resource_dir}")
    endif()
endfunction()

# Installs a symbolic link NAME (a path under the prefix) to TARGET. A target inside the prefix is
# named relative to the link, so that the tree stays whole wherever it is unpacked, as Debian wants
# within /usr; one outside it (/etc, or the system's /usr under another prefix) stays absolute.
function(tavrelle_install_link target name)
    cmake_path(GET name PARENT_PATH link_dir)
    cmake_path(GET name FILENAME link_name)
    install(DIRECTORY DESTINATION ${link_dir})
    install(CODE "
        set(target [[${target}]])
        set(link_dir \"\${CMAKE_INSTALL_PREFIX}/${link_dir}\")
        cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX \"\${target}\" NORMALIZE inside)
        if(inside)
            cmake_path(RELATIVE_PATH target BASE_DIRECTORY \"\${link_dir}\")
        endif()
        set(link \"\$ENV{DESTDIR}\${link_dir}/${link_name}\")
        message(STATUS \"Installing: \${link} -> \${target}\")
        file(CREATE_LINK \"\${target}\" \"\${link}\" SYMBOLIC)
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
    ")
endfunction()

# Compresses FILE into the build tree as Debian wants it: at the strongest level, without a time
# stamp or a name, so that the same source always gives the same bytes. Sets OUT_VAR to the result.
function(tavrelle_gzip file out_var)
    cmake_path(GET file FILENAME name)
    set(compressed ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
    execute_process(COMMAND gzip -9n --stdout ${file} OUTPUT_FILE ${compressed} COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    set(${out_var} ${compressed} PARENT_SCOPE)
endfunction()

# Installs what the platform adds to the program and its firmware library: avrdude, the Qt and compiler
# runtime with the license and a how-to where the system has none, and the desktop menu entry where
# there is a shared menu.
function(tavrelle_install_platform_files target)
    set(avrdude_destination ${TAVRELLE_INSTALL_RESOURCEDIR}/avrdude)
    if(WIN32)
        set(avrdude_files avrdude.exe avrdude.conf)
        foreach(file IN LISTS avrdude_files)
            if(NOT EXISTS "${TAVRELLE_AVRDUDE_DIR}/${file}")
                message(FATAL_ERROR
                    "TAVRELLE_AVRDUDE_DIR must name a folder holding ${avrdude_files}; "
                    "'${TAVRELLE_AVRDUDE_DIR}' has no ${file}")
            endif()
        endforeach()
        install(PROGRAMS ${TAVRELLE_AVRDUDE_DIR}/avrdude.exe DESTINATION ${avrdude_destination})
        # The flash looks for the holder of avrdude's console beside the program.
        install(TARGETS console_holder RUNTIME DESTINATION ${TAVRELLE_INSTALL_BINDIR})
        install(FILES ${TAVRELLE_AVRDUDE_DIR}/avrdude.conf DESTINATION ${avrdude_destination})

        # windeployqt is no cross tool, so the files the program loads are named here: the Qt libraries
        # it links, the platform plugin and the native style; nothing else of Qt.
        set(binaries avrdude/avrdude.exe)
        foreach(library Core Gui Widgets SerialPort)
            install(IMPORTED_RUNTIME_ARTIFACTS Qt6::${library} RUNTIME DESTINATION ${TAVRELLE_INSTALL_BINDIR})
            list(APPEND binaries $<TARGET_FILE_NAME:Qt6::${library}>)
        endforeach()
        install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsIntegrationPlugin
            LIBRARY DESTINATION ${TAVRELLE_INSTALL_BINDIR}/platforms)
        install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsVistaStylePlugin
            LIBRARY DESTINATION ${TAVRELLE_INSTALL_BINDIR}/styles)
        list(APPEND binaries platforms/$<TARGET_FILE_NAME:Qt6::QWindowsIntegrationPlugin>
            styles/$<TARGET_FILE_NAME:Qt6::QWindowsVistaStylePlugin>)

        # The compiler's C++, unwinding and thread runtime, found where the compiler links them from.
        foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
            if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
                message(FATAL_ERROR "${CMAKE_CXX_COMPILER} knows no ${dll}")
            endif()
            install(FILES ${dll_path} DESTINATION ${TAVRELLE_INSTALL_BINDIR})
            list(APPEND binaries ${dll})
        endforeach()
        # CPack strips only the project's own targets; the copied binaries need it as well.
        list(TRANSFORM binaries PREPEND "${TAVRELLE_INSTALL_BINDIR}/")
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                set(installed \"${binaries}\")
                list(TRANSFORM installed PREPEND \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\")
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \${installed}
                    COMMAND_ERROR_IS_FATAL ANY)
            endif()
        ")

        install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TAVRELLE_INSTALL_RESOURCEDIR} RENAME LICENSE.txt)
        if(NOT IS_DIRECTORY "${TAVRELLE_THIRD_PARTY_LICENSES}")
            message(FATAL_ERROR "TAVRELLE_THIRD_PARTY_LICENSES must name the folder with the licences of the "
                "Qt, avrdude and runtime libraries that the package ships; '${TAVRELLE_THIRD_PARTY_LICENSES}' is none")
        endif()
        install(DIRECTORY ${TAVRELLE_THIRD_PARTY_LICENSES}/ DESTINATION ${TAVRELLE_INSTALL_RESOURCEDIR}/licenses)
        install(FILES ${TAVRELLE_TEXTS_DIR}/windows/README.txt DESTINATION ${TAVRELLE_INSTALL_RESOURCEDIR})
    else()
        # The program's only libraries are the system's Qt, which the loader finds without help.
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "")
        # A stripped program still carries the compilers' names in .comment; Debian's tools drop it.
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TAVRELLE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
                    COMMAND_ERROR_IS_FATAL ANY)
            endif()
        ")

        tavrelle_install_link(${TAVRELLE_SYSTEM_AVRDUDE_PATH} ${avrdude_destination}/avrdude)
        tavrelle_install_link(${TAVRELLE_SYSTEM_AVRDUDE_CONF_PATH} ${avrdude_destination}/avrdude.conf)

        # The desktop's menu entry, its icon and its software centre listing, all named by the
        # application's id, which the program gives the window manager too.
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/${TAVRELLE_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/${TAVRELLE_APP_ID}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
        install(FILES ${TAVRELLE_TEXTS_DIR}/${TAVRELLE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

        # Debian's layout, which other distributions share: the manual page and the changelog
        # compressed, the copyright file under the package's own name.
        tavrelle_gzip(${TAVRELLE_TEXTS_DIR}/tavrelle.1 manual_page)
        install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        tavrelle_gzip(${TAVRELLE_TEXTS_DIR}/changelog changelog)
        install(FILES ${changelog} ${TAVRELLE_TEXTS_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrelle)
    endif()
endfunction()
