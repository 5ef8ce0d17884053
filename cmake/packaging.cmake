# SPDX-License-Identifier: GPL-3.0-or-later
# Installation and packages.
# Only the packaged build installs: the ordinary one looks for its resources in the working
# directory, so an installed copy of it would find none.
if(NOT TAVRELLE_PACKAGED)
    return()
endif()

install(TARGETS tavrelle RUNTIME DESTINATION ${TAVRELLE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/firmware DESTINATION ${TAVRELLE_INSTALL_RESOURCEDIR})
tavrelle_install_platform_files(tavrelle)

set(CPACK_GENERATOR ${TAVRELLE_PACKAGE_GENERATORS})
set(CPACK_PACKAGE_NAME tavrelle)
set(CPACK_PACKAGE_VENDOR ${TAVRELLE_VENDOR})
set(CPACK_PACKAGE_CONTACT ${TAVRELLE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Writes firmware images into an ATmega2560 board through avrdude")
# Lines under 80 characters, as Debian's package tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tavrelle writes an Intel HEX firmware image into an ATmega2560 board, such\n"
    "as an Arduino Mega 2560, over the board's serial port. Pick the port and an\n"
    "image from the firmware library or from anywhere on disk, then press FLASH:\n"
    "Tavrelle checks that no other program holds the port, runs avrdude with the\n"
    "options of the board's serial bootloader and tells whether the image was\n"
    "written.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack would name the machine's architecture (dpkg --print-architecture), which a cross-build's is not.
if(TAVRELLE_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAVRELLE_DEBIAN_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# dpkg-shlibdeps names the Qt and C++ runtime packages with the versions the build needs; avrdude is
# only run, never linked, so it has to be named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS avrdude)
# Maintainer scripts and other control files are read-only to all but root, as dpkg wants them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-permissions.cmake)
if(DEB IN_LIST CPACK_GENERATOR)
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-installed-size.cmake)
endif()

# The time stamps of the commit built (its own CPack project file on Windows includes this one).
set(CPACK_TAVRELLE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-time.cmake)

if(WIN32)
    include(${PROJECT_SOURCE_DIR}/cmake/windows-release.cmake)
endif()

include(CPack)
