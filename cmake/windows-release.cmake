# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows release beside the ZIP: the installer (CPack's NSIS generator with the template in
# packaging/windows/), and Windows' line endings in every text file that both ship.

# Last of the install rules, so that it sees every text file installed before it.
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/windows-crlf.cmake)
# The programs' signatures, when the release is signed; the installer's template signs the uninstaller
# with the same script before makensis packs it.
install(CODE "set(TAVRELLE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/windows-sign.cmake)
set(CPACK_TAVRELLE_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh)
set(CPACK_TAVRELLE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})

list(APPEND CPACK_GENERATOR NSIS)
# The same bytes from every build of a commit: the staged files get the commit's time, which the
# installer records, and the installer and the ZIP list their files in the order of their names.
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows-file-times.cmake
    ${PROJECT_SOURCE_DIR}/cmake/windows-installer-order.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows-zip-order.cmake)
# The template replaces CMake's own: two scopes, for everyone or only for the user who installs, each
# with one Start-menu shortcut and no folder, a registration under a key without the version (an
# update replaces it) and the old installation's files removed first.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/windows-cpack-names.cmake)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tavrelle)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Tavrelle)

set(CPACK_TAVRELLE_ICON ${TAVRELLE_WINDOWS_ICON})
set(CPACK_TAVRELLE_VERSION_QUAD ${TAVRELLE_VERSION_QUAD})
set(CPACK_TAVRELLE_COPYRIGHT ${TAVRELLE_COPYRIGHT})
set(CPACK_TAVRELLE_DESCRIPTION ${TAVRELLE_DESCRIPTION})
# scripts/build-windows.sh names the source archive after the ZIP in the same way.
set(CPACK_TAVRELLE_SOURCE_ARCHIVE tavrelle-${PROJECT_VERSION}-win64-source.tar.xz)
# The licence page shows the text as the ZIP ships it, with Windows' line endings.
set(CPACK_TAVRELLE_LICENSE ${CMAKE_BINARY_DIR}/windows-resources/LICENSE.txt)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CPACK_TAVRELLE_LICENSE} @ONLY NEWLINE_STYLE CRLF)

# What the winget and Scoop manifests say of the release, for cmake/windows-manifests.cmake, which
# scripts/build-windows.sh runs once the files are built (their SHA-256 sums come from them).
set(release_name tavrelle-${PROJECT_VERSION}-win64)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/windows-manifests/release.cmake CONTENT [==[
set(VERSION "@PROJECT_VERSION@")
set(HOMEPAGE "@PROJECT_HOMEPAGE_URL@")
set(PUBLISHER "@CPACK_PACKAGE_VENDOR@")
set(SUMMARY "@CPACK_PACKAGE_DESCRIPTION_SUMMARY@")
set(COPYRIGHT "@TAVRELLE_COPYRIGHT@")
set(ZIP "@release_name@.zip")
set(ZIP_FOLDER "@release_name@")
set(INSTALLER "@release_name@-setup.exe")
set(INSTALL_DIRECTORY "@CPACK_PACKAGE_INSTALL_DIRECTORY@")
set(REGISTRY_KEY "@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@")
]==] @ONLY)
