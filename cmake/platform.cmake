# The build's platform differences; the program's own live in catalogue/platform.h.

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
    # The simulated board is a Linux host tool: the Windows suite and benchmarks run the Linux build's under Wine.
    set(TAVRELLE_BOARD_SIM "" CACHE FILEPATH "The Linux build's tools/board-sim/board-sim, for tests under Wine")
else()
    include(GNUInstallDirs)
    set(TAVRELLE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
    set(TAVRELLE_INSTALL_RESOURCEDIR ${CMAKE_INSTALL_DATADIR}/tavrelle)
    set(TAVRELLE_PACKAGE_GENERATORS TGZ DEB)
    # The package uses the distribution's avrdude, so that it gets the distribution's fixes and udev rules.
    set(TAVRELLE_SYSTEM_AVRDUDE /usr/bin/avrdude CACHE FILEPATH "The system's avrdude, which the package links to")
    set(TAVRELLE_SYSTEM_AVRDUDE_CONF /etc/avrdude.conf CACHE FILEPATH
        "The system avrdude's configuration file, which the package links to")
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

        if(MSVC)
            set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${TAVRELLE_INSTALL_BINDIR})
            include(InstallRequiredSystemLibraries)
        elseif(MINGW)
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
        endif()

        install(FILES ${PROJECT_SOURCE_DIR}/COPYING DESTINATION ${TAVRELLE_INSTALL_RESOURCEDIR} RENAME LICENSE.txt)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION ${TAVRELLE_INSTALL_RESOURCEDIR})
    else()
        # The program's only libraries are the system's Qt, which the loader finds without help.
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "")

        # Made in the build tree so that installing copies them as links, not as the files they name.
        set(links_dir ${CMAKE_BINARY_DIR}/packaging/avrdude)
        file(MAKE_DIRECTORY ${links_dir})
        file(CREATE_LINK ${TAVRELLE_SYSTEM_AVRDUDE} ${links_dir}/avrdude SYMBOLIC)
        file(CREATE_LINK ${TAVRELLE_SYSTEM_AVRDUDE_CONF} ${links_dir}/avrdude.conf SYMBOLIC)
        install(FILES ${links_dir}/avrdude ${links_dir}/avrdude.conf DESTINATION ${avrdude_destination})

        install(FILES ${PROJECT_SOURCE_DIR}/packaging/tavrelle.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    endif()
endfunction()
