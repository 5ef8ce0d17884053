# SPDX-License-Identifier: GPL-3.0-or-later
# The versions of what the Windows release ships, as the tarballs that packaging/windows/third-party.sha256
# pins name them: Debian's qtbase and avrdude (NAME_VERSION.orig.tar.xz, VERSION with Debian's +dfsg) and
# Qt's own Qt Serial Port. scripts/build-windows.sh reads the same file; the texts that name a version
# take it from here, on every platform, since the Linux build's tests read them.

file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/windows/third-party.sha256 pinned REGEX "^[0-9a-f]+  ")
foreach(line IN LISTS pinned)
    if(line MATCHES "  (qt6-base_(([0-9.]+)[^ ]*)\\.orig\\.tar\\.xz)$")
        set(TAVRELLE_WINDOWS_QTBASE_DEBIAN_VERSION ${CMAKE_MATCH_2})
        set(qtbase_version ${CMAKE_MATCH_3})
    elseif(line MATCHES "  (qtserialport-everywhere-src-([0-9.]+)\\.tar\\.xz)$")
        set(TAVRELLE_WINDOWS_SERIALPORT_TARBALL ${CMAKE_MATCH_1})
        set(TAVRELLE_WINDOWS_QT_VERSION ${CMAKE_MATCH_2})
    elseif(line MATCHES "  avrdude_(([0-9.]+)[^ ]*)\\.orig\\.tar\\.xz$")
        set(TAVRELLE_WINDOWS_AVRDUDE_DEBIAN_VERSION ${CMAKE_MATCH_1})
        set(TAVRELLE_WINDOWS_AVRDUDE_VERSION ${CMAKE_MATCH_2})
    endif()
endforeach()
if(NOT TAVRELLE_WINDOWS_AVRDUDE_VERSION OR NOT TAVRELLE_WINDOWS_QT_VERSION
   OR NOT qtbase_version STREQUAL TAVRELLE_WINDOWS_QT_VERSION)
    message(FATAL_ERROR "packaging/windows/third-party.sha256 pins no qtbase, Qt Serial Port and avrdude "
                        "of one Qt version")
endif()
