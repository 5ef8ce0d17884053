# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the release's winget manifest set (version, default locale and installer manifests, format
# 1.10.0) and its Scoop manifest into RELEASE_DIR/manifests/, from the templates in
# packaging/windows/manifests/, with the SHA-256 sum of each file just built and its address under
# RELEASE_URL, the folder under which the release is published.
# Usage: cmake -DBUILD_DIR=... -DRELEASE_DIR=... -DRELEASE_URL=... -P windows-manifests.cmake
include(${BUILD_DIR}/windows-manifests/release.cmake)
string(REGEX REPLACE "/+$" "" RELEASE_URL "${RELEASE_URL}")
foreach(file ZIP INSTALLER)
    file(SHA256 ${RELEASE_DIR}/${${file}} ${file}_SHA256)
    string(TOUPPER ${${file}_SHA256} ${file}_SHA256_UPPER)
    set(${file}_URL ${RELEASE_URL}/${${file}})
endforeach()
set(templates ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/manifests)
set(out ${RELEASE_DIR}/manifests)
file(REMOVE_RECURSE ${out})
foreach(manifest Tavrelle.Tavrelle.yaml Tavrelle.Tavrelle.installer.yaml Tavrelle.Tavrelle.locale.en-US.yaml)
    configure_file(${templates}/${manifest}.in ${out}/winget/${manifest} @ONLY NEWLINE_STYLE LF)
endforeach()
configure_file(${templates}/tavrelle.json.in ${out}/scoop/tavrelle.json @ONLY NEWLINE_STYLE LF)
