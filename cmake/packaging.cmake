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
set(CPACK_PACKAGE_VENDOR "Tavrelle developers")
set(CPACK_PACKAGE_CONTACT "Tavrelle developers <maintainers@users.noreply.c-seed-c3211a4e.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Writes firmware images into an ATmega2560 board through avrdude")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# dpkg-shlibdeps names the Qt and C++ runtime packages with the versions the build needs; avrdude is
# only run, never linked, so it has to be named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS avrdude)

include(CPack)
