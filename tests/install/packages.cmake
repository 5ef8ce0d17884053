# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the packages as docs/packaging.md tells a packager to, on a view of the machine that has
# neither simavr's headers nor QtTest, and checks them as Debian's own tools and a desktop see them:
# lintian, AppStream, the desktop entry, the manual page, the icon, the links and the sizes.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)
unset(ENV{DESTDIR})

make_scratch(packages scratch)

# What a packager's machine may lack: the simulated board's library headers and QtTest, which only
# the tests use.
file(WRITE ${scratch}/machine-view.cmake
    "set(CMAKE_IGNORE_PATH [[${HIDDEN_SIMAVR_INCLUDE_DIR};${HIDDEN_QT6TEST_DIR}]] CACHE STRING \"\" FORCE)\n")
run_step("Configuring the package build without simavr and QtTest"
    ${CMAKE_COMMAND} -C ${scratch}/machine-view.cmake -S ${SOURCE_DIR} -B ${PACKAGE_BUILD_DIR} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} ${nested_compiler}
    -DCMAKE_BUILD_TYPE=Release -DTAVRELLE_WERROR=${WERROR} -DTAVRELLE_PACKAGED=ON -DBUILD_TESTING=OFF)
run_step("Building the package build" ${CMAKE_COMMAND} --build ${PACKAGE_BUILD_DIR} --parallel ${JOBS})
file(GLOB old_packages ${PACKAGE_BUILD_DIR}/*.deb ${PACKAGE_BUILD_DIR}/*.tar.gz)
if(old_packages)
    file(REMOVE ${old_packages})
endif()
# Under the strictest umask, which the packages' permissions must not show.
run_step("Making the packages" sh -c "umask 077 && exec \"$0\" --config \"$1\" -B \"$2\""
    ${CMAKE_CPACK_COMMAND} ${PACKAGE_BUILD_DIR}/CPackConfig.cmake ${PACKAGE_BUILD_DIR})

file(GLOB deb ${PACKAGE_BUILD_DIR}/*.deb)
file(GLOB tgz ${PACKAGE_BUILD_DIR}/*.tar.gz)
list(LENGTH deb debs)
list(LENGTH tgz tgzs)
if(NOT debs EQUAL 1 OR NOT tgzs EQUAL 1)
    message(FATAL_ERROR "cpack was to make one .deb and one .tar.gz, it made: ${deb} ${tgz}")
endif()

# lintian prints a line for each tag; at the default level only errors and warnings.
execute_process(COMMAND lintian --fail-on error,warning ${deb}
    RESULT_VARIABLE result OUTPUT_VARIABLE tags ERROR_VARIABLE lintian_errors)
if(NOT result EQUAL 0 OR tags MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian on ${deb} (${result}):\n${tags}${lintian_errors}")
endif()

set(deb_root ${scratch}/deb)
run_step("Unpacking the .deb" dpkg-deb --extract ${deb} ${deb_root})
set(usr ${deb_root}/usr)
set(doc ${usr}/share/doc/tavrelle)
foreach(file bin/tavrelle share/doc/tavrelle/copyright share/doc/tavrelle/changelog.gz
        share/man/man1/tavrelle.1.gz share/applications/${APP_ID}.desktop
        share/metainfo/${APP_ID}.metainfo.xml share/icons/hicolor/scalable/apps/${APP_ID}.svg)
    if(NOT EXISTS ${usr}/${file})
        message(FATAL_ERROR "The .deb has no /usr/${file}")
    endif()
endforeach()

file(STRINGS ${doc}/copyright copyright)
list(GET copyright 0 format)
expect_equal("The copyright file's format" "${format}"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
if(NOT "License: GPL-3+" IN_LIST copyright)
    message(FATAL_ERROR "${doc}/copyright names no GPL-3+ licence")
endif()

execute_process(COMMAND dpkg-deb --field ${deb} Version Installed-Size Architecture
    OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
# A cross-build's package is for its target (cmake/debian-cross.cmake), in its name and its control file,
# as dpkg and apt read them; any other, for the machine's own architecture.
if(DEBIAN_ARCH)
    set(expected_arch ${DEBIAN_ARCH})
else()
    execute_process(COMMAND dpkg --print-architecture
        OUTPUT_VARIABLE expected_arch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
string(REGEX MATCH "Architecture: ([^\n]*)" _ "${fields}")
expect_equal("The .deb's architecture" "${CMAKE_MATCH_1}" "${expected_arch}")
cmake_path(GET deb FILENAME deb_name)
if(NOT deb_name MATCHES "_${expected_arch}\\.deb$")
    message(FATAL_ERROR "The .deb is named ${deb_name}, not for ${expected_arch}")
endif()
string(REGEX MATCH "Version: ([^\n]*)" _ "${fields}")
set(version ${CMAKE_MATCH_1})
string(REGEX MATCH "Installed-Size: ([0-9]+)" _ "${fields}")
set(installed_kib ${CMAKE_MATCH_1})
execute_process(COMMAND gzip --decompress --stdout ${doc}/changelog.gz
    OUTPUT_VARIABLE changelog COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "^[^\n]*" latest "${changelog}")
expect_equal("The changelog's latest entry" "${latest}" "tavrelle (${version}) unstable; urgency=medium")

execute_process(COMMAND man --warnings --local-file ${usr}/share/man/man1/tavrelle.1.gz
    RESULT_VARIABLE result OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "" OR NOT page MATCHES "NAME[ \n]+tavrelle +- +write +a +firmware +image")
    message(FATAL_ERROR "man on the manual page (${result}):\n${warnings}${page}")
endif()

file(READ ${PACKAGE_BUILD_DIR}/compile_commands.json compile_commands)
string(JSON compiles LENGTH "${compile_commands}")
math(EXPR last "${compiles} - 1")
set(resource_dir "")
foreach(index RANGE ${last})
    string(JSON command GET "${compile_commands}" ${index} command)
    if(NOT command MATCHES " -D_FORTIFY_SOURCE=[23] ")
        message(FATAL_ERROR "The package build compiles without _FORTIFY_SOURCE:\n${command}")
    endif()
    string(JSON file GET "${compile_commands}" ${index} file)
    if(file MATCHES "/catalogue/catalogue\\.cpp$" AND command MATCHES "-DTAVRELLE_PACKAGED_RESOURCE_DIR=\\\\\"([^\\]*)\\\\\"")
        set(resource_dir ${CMAKE_MATCH_1})
    endif()
endforeach()

# Built with Debian's hardening, as the distribution's own programs are. hardening-check leaves out
# the fortified functions, which depend on which C functions the program happens to call; control
# flow protection, which no program linked on Debian 12 or 13 has, Debian's own included: Debian 12's
# flags do not ask for it, and Debian 13's C library start files are built without it, so the linker
# drops the mark that the compiled objects carry; and branch protection where the flags do not ask
# for it: that is AArch64's, which Debian 13's hardening-check looks for on every architecture and
# Debian 12's does not know (every compile of the build has the same flags).
set(not_asked --nofortify --nocfprotection)
execute_process(COMMAND hardening-check --help OUTPUT_VARIABLE hardening_help ERROR_VARIABLE hardening_help)
if(NOT command MATCHES " -mbranch-protection=" AND hardening_help MATCHES "--nobranchprotection")
    list(APPEND not_asked --nobranchprotection)
endif()
run_step("hardening-check ${not_asked} on the packaged program" hardening-check ${not_asked} ${usr}/bin/tavrelle)

# The resource folder is where the packaged program looks for it: the folder compiled into its
# catalogue, relative to the executable's.
if(resource_dir STREQUAL "")
    message(FATAL_ERROR "The package build compiles catalogue.cpp without a packaged resource folder")
endif()
cmake_path(APPEND usr bin ${resource_dir} OUTPUT_VARIABLE resources)
cmake_path(NORMAL_PATH resources)
cmake_path(RELATIVE_PATH resources BASE_DIRECTORY ${deb_root} OUTPUT_VARIABLE installed_resources)
# The library the program lists there is the sample library, file for file.
file(GLOB_RECURSE packaged_library LIST_DIRECTORIES true RELATIVE ${resources}/firmware ${resources}/firmware/*)
file(GLOB_RECURSE sample_library LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/samples/firmware
    ${SOURCE_DIR}/samples/firmware/*)
list(SORT packaged_library)
list(SORT sample_library)
if(NOT sample_library)
    message(FATAL_ERROR "The sample library under ${SOURCE_DIR}/samples/firmware is empty")
endif()
expect_equal("The firmware library in /${installed_resources}/firmware of the .deb" "${packaged_library}"
    "${sample_library}")
foreach(entry IN LISTS sample_library)
    if(NOT IS_DIRECTORY ${SOURCE_DIR}/samples/firmware/${entry})
        file(SHA256 ${SOURCE_DIR}/samples/firmware/${entry} sample)
        file(SHA256 ${resources}/firmware/${entry} packaged)
        expect_equal("/${installed_resources}/firmware/${entry} of the .deb, against the sample" "${packaged}"
            "${sample}")
    endif()
endforeach()

documented_versions(${usr}/share/metainfo/${APP_ID}.metainfo.xml ${usr}/share/man/man1/tavrelle.1.gz release page)
expect_equal("The metainfo's newest release" "${release}" "${version}")
expect_equal("The version in the manual page's header" "${page}" "${version}")

# The metainfo alone, then with the desktop entry it names.
run_step("appstreamcli validate" appstreamcli validate --no-net ${usr}/share/metainfo/${APP_ID}.metainfo.xml)
run_step("appstreamcli validate-tree" appstreamcli validate-tree --no-net ${deb_root})
set(desktop_file ${usr}/share/applications/${APP_ID}.desktop)
execute_process(COMMAND desktop-file-validate ${desktop_file}
    RESULT_VARIABLE result OUTPUT_VARIABLE complaints ERROR_VARIABLE complaints)
if(NOT result EQUAL 0 OR NOT complaints STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate (${result}):\n${complaints}")
endif()

# The entry and the metainfo name the icon that the package puts in the theme, and it draws.
file(STRINGS ${desktop_file} icon_line REGEX "^Icon=")
expect_equal("The desktop entry's icon" "${icon_line}" "Icon=${APP_ID}")
file(READ ${usr}/share/metainfo/${APP_ID}.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<icon type=\"stock\">${APP_ID}</icon>")
    message(FATAL_ERROR "The metainfo names no stock icon ${APP_ID}")
endif()
run_step("Rendering the icon" rsvg-convert --width 64 --height 64 --output ${scratch}/icon.png
    ${usr}/share/icons/hicolor/scalable/apps/${APP_ID}.svg)
execute_process(COMMAND ${PNG_COVERAGE} ${scratch}/icon.png OUTPUT_VARIABLE coverage COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "^([0-9]+) ([0-9]+) ([0-9]+)" _ "${coverage}")
expect_equal("The rendered icon's size" "${CMAKE_MATCH_1}x${CMAKE_MATCH_2}" "64x64")
if(CMAKE_MATCH_3 LESS 1024)
    message(FATAL_ERROR "The icon drew only ${CMAKE_MATCH_3} of its 4096 pixels")
endif()

# Inside /usr the avrdude link is relative; the configuration file lies in another top-level folder.
file(READ_SYMLINK ${resources}/avrdude/avrdude avrdude_link)
if(IS_ABSOLUTE ${avrdude_link})
    message(FATAL_ERROR "The .deb's avrdude link is absolute: ${avrdude_link}")
endif()
cmake_path(ABSOLUTE_PATH avrdude_link BASE_DIRECTORY /${installed_resources}/avrdude NORMALIZE OUTPUT_VARIABLE target)
expect_equal("Where the .deb's avrdude link leads" "${target}" "${SYSTEM_AVRDUDE}")
file(READ_SYMLINK ${resources}/avrdude/avrdude.conf target)
expect_equal("The .deb's avrdude.conf link" "${target}" "${SYSTEM_AVRDUDE_CONF}")

# Installed-Size is what dpkg-gencontrol, from which Debian's own packages take theirs, counts for
# the tree the package holds: links as links, not what they lead to. It reads the package's own changelog.
set(gencontrol ${scratch}/gencontrol)
file(MAKE_DIRECTORY ${gencontrol}/debian)
file(WRITE ${gencontrol}/debian/control
    "Source: tavrelle\nMaintainer: Nobody <nobody@example.org>\n\n"
    "Package: tavrelle\nArchitecture: any\nDescription: size check\n size check\n")
file(WRITE ${gencontrol}/debian/changelog "${changelog}")
execute_process(COMMAND dpkg-gencontrol -ptavrelle -P${deb_root} -O WORKING_DIRECTORY ${gencontrol}
    OUTPUT_VARIABLE generated COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "Installed-Size: ([0-9]+)" _ "${generated}")
expect_equal("The .deb's Installed-Size against dpkg-gencontrol's for its tree" "${installed_kib}"
    "${CMAKE_MATCH_1}")

# The .tar.gz holds the same tree under its own folder, with links that work wherever it is unpacked.
set(tgz_root ${scratch}/tgz)
file(ARCHIVE_EXTRACT INPUT ${tgz} DESTINATION ${tgz_root})
file(GLOB top RELATIVE ${tgz_root} ${tgz_root}/*)
cmake_path(GET tgz STEM LAST_ONLY folder)
cmake_path(GET folder STEM LAST_ONLY folder)
expect_equal("The .tar.gz's top folder" "${top}" "${folder}")
file(GLOB_RECURSE tgz_entries LIST_DIRECTORIES true RELATIVE ${tgz_root}/${top} ${tgz_root}/${top}/*)
file(GLOB_RECURSE deb_entries LIST_DIRECTORIES true RELATIVE ${usr} ${usr}/*)
list(SORT tgz_entries)
list(SORT deb_entries)
string(REPLACE ";" "\n" tgz_entries "${tgz_entries}")
string(REPLACE ";" "\n" deb_entries "${deb_entries}")
expect_equal("What the .tar.gz holds, against the .deb's /usr" "${tgz_entries}" "${deb_entries}")
cmake_path(RELATIVE_PATH resources BASE_DIRECTORY ${usr} OUTPUT_VARIABLE resources_in_prefix)
file(READ_SYMLINK ${tgz_root}/${top}/${resources_in_prefix}/avrdude/avrdude target)
expect_equal("The .tar.gz's avrdude link" "${target}" "${SYSTEM_AVRDUDE}")

file(REMOVE_RECURSE ${scratch})
