# The build's platform differences; the program's own live in catalogue/platform.h.

option(TAVRELLE_PACKAGED
    "Build the distribution: the program finds its resources beside its installed executable, not in the working directory"
    OFF)

if(WIN32)
    # A Windows package is a single folder: the executable, Qt's DLLs and the resources side by side.
    set(TAVRELLE_INSTALL_BINDIR .)
    set(TAVRELLE_INSTALL_RESOURCEDIR .)
    set(TAVRELLE_PACKAGE_GENERATORS ZIP)
    # Windows has no system avrdude: whoever packages supplies one; nothing third-party is committed.
    set(TAVRELLE_AVRDUDE_DIR "" CACHE PATH "Folder holding the avrdude.exe, avrdude.conf and libusb0.dll to package")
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

# Installs what the platform adds to the program and its firmware library: avrdude, the Qt runtime
# where the system has none, and the desktop menu entry where there is a shared menu.
function(tavrelle_install_platform_files target)
    set(avrdude_destination ${TAVRELLE_INSTALL_RESOURCEDIR}/avrdude)
    if(WIN32)
        set(avrdude_files avrdude.exe avrdude.conf libusb0.dll)
        foreach(file IN LISTS avrdude_files)
            if(NOT EXISTS "${TAVRELLE_AVRDUDE_DIR}/${file}")
                message(FATAL_ERROR
                    "TAVRELLE_AVRDUDE_DIR must name a folder holding ${avrdude_files}; "
                    "'${TAVRELLE_AVRDUDE_DIR}' has no ${file}")
            endif()
        endforeach()
        list(TRANSFORM avrdude_files PREPEND "${TAVRELLE_AVRDUDE_DIR}/")
        install(FILES ${avrdude_files} DESTINATION ${avrdude_destination})

        set(windeployqt_options --no-translations)
        if(MSVC)
            # windeployqt would ship the Visual C++ redistributable's installer; the DLLs themselves
            # let the program run from the unpacked folder.
            set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${TAVRELLE_INSTALL_BINDIR})
            include(InstallRequiredSystemLibraries)
            list(APPEND windeployqt_options --no-compiler-runtime)
        endif()
        # windeployqt belongs to the Qt the program was built with, so it lies beside that Qt's qmake.
        install(CODE "
            set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TAVRELLE_INSTALL_BINDIR}\")
            execute_process(
                COMMAND \"$<TARGET_FILE_DIR:Qt6::qmake>/windeployqt.exe\" ${windeployqt_options}
                        --dir \"\${bin_dir}\" \"\${bin_dir}/$<TARGET_FILE_NAME:${target}>\"
                COMMAND_ERROR_IS_FATAL ANY)
        ")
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
