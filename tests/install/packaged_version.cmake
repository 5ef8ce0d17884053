# SPDX-License-Identifier: GPL-3.0-or-later
# A copy of the tree whose top-level CMakeLists.txt names another version and homepage in project(),
# another release date and another vendor: every text that the packaged build makes names them, and
# none the tree's own, so that none of them is written by hand anywhere. The metainfo, the manual page, the changelog
# and the copyright file are taken as the install rules name them; the Windows read-me from where
# every build makes it.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

make_scratch(packaged-version scratch)
file(REAL_PATH ${SOURCE_DIR} source_dir)
set(tree ${scratch}/tree)
copy_tree(${source_dir} ${tree})

# None of them a value that the tree names anywhere, so that a value written by hand cannot pass for it.
set(version 9.8.7)
set(date 2031-07-09)
set(vendor "Other Makers of Tavrelle")
set(homepage https://other-makers.invalid/tavrelle/)
file(READ ${tree}/CMakeLists.txt top_level)
set(changed "${top_level}")
foreach(fact "project\\(Tavrelle VERSION ([0-9.]+)" "set\\(TAVRELLE_RELEASE_DATE ([0-9-]+)\\)"
        "set\\(TAVRELLE_VENDOR \"([^\"]+)\"\\)" "project\\(Tavrelle VERSION [0-9.]+ HOMEPAGE_URL ([^ )]+)")
    if(NOT changed MATCHES "\n${fact}")
        message(FATAL_ERROR "The top-level CMakeLists.txt has no ${fact} to change")
    endif()
    list(APPEND own "${CMAKE_MATCH_1}")
endforeach()
list(GET own 0 own_version)
list(GET own 1 own_date)
list(GET own 2 own_vendor)
list(GET own 3 own_homepage)
string(REPLACE "VERSION ${own_version} " "VERSION ${version} " changed "${changed}")
string(REPLACE "TAVRELLE_RELEASE_DATE ${own_date})" "TAVRELLE_RELEASE_DATE ${date})" changed "${changed}")
string(REPLACE "TAVRELLE_VENDOR \"${own_vendor}\"" "TAVRELLE_VENDOR \"${vendor}\"" changed "${changed}")
string(REPLACE "HOMEPAGE_URL ${own_homepage} " "HOMEPAGE_URL ${homepage} " changed "${changed}")
file(WRITE ${tree}/CMakeLists.txt "${changed}")

run_step("Configuring the packaged build of version ${version}"
    ${CMAKE_COMMAND} -S ${tree} -B ${tree}/build-package -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} ${nested_compiler}
    -DCMAKE_BUILD_TYPE=Release -DTAVRELLE_PACKAGED=ON -DBUILD_TESTING=OFF)

# The files that the install rules take, as cmake_install.cmake names them.
file(READ ${tree}/build-package/cmake_install.cmake install_script)
foreach(name ${APP_ID}.metainfo.xml tavrelle.1.gz changelog.gz copyright)
    string(REGEX MATCH "\"([^\"]*/${name})\"" _ "${install_script}")
    if(NOT CMAKE_MATCH_1)
        message(FATAL_ERROR "The packaged build installs no ${name}")
    endif()
    set(installed_${name} ${CMAKE_MATCH_1})
endforeach()
documented_versions(${installed_${APP_ID}.metainfo.xml} ${installed_tavrelle.1.gz} release page)
expect_equal("The newest release in the metainfo" "${release}" "${version}")
expect_equal("The version in the manual page's header" "${page}" "${version}")

file(READ ${installed_${APP_ID}.metainfo.xml} metainfo)
string(REGEX MATCH "<release version=\"[^\"]*\" date=\"([^\"]*)\"" _ "${metainfo}")
expect_equal("The newest release's date in the metainfo" "${CMAKE_MATCH_1}" "${date}")
string(REGEX MATCH "<developer_name>([^<]*)</developer_name>" _ "${metainfo}")
expect_equal("The metainfo's developer_name" "${CMAKE_MATCH_1}" "${vendor}")
string(REGEX MATCH "<developer id=\"[^\"]+\">[ \n]*<name>([^<]*)</name>" _ "${metainfo}")
expect_equal("The metainfo's developer" "${CMAKE_MATCH_1}" "${vendor}")
string(REGEX MATCH "<url type=\"homepage\">([^<]*)</url>" _ "${metainfo}")
expect_equal("The metainfo's homepage" "${CMAKE_MATCH_1}" "${homepage}")
string(REGEX MATCH "<image>([^<]*)</image>" _ "${metainfo}")
expect_equal("The metainfo's screenshot" "${CMAKE_MATCH_1}" "${homepage}docs/screenshot.png")

# The date as GNU date writes it, which the build does not use.
execute_process(COMMAND env LC_ALL=C date -u -d ${date} "+%B %Y" OUTPUT_VARIABLE month
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND env LC_ALL=C date -u -R -d ${date} OUTPUT_VARIABLE rfc2822_date
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip --decompress --stdout ${installed_tavrelle.1.gz}
    OUTPUT_VARIABLE manual_page COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "(^|\n)\\.TH TAVRELLE 1 \"([^\"]*)\"" _ "${manual_page}")
expect_equal("The date in the manual page's header" "${CMAKE_MATCH_2}" "${month}")

# The changelog as Debian's own parser reads it.
execute_process(COMMAND gzip --decompress --stdout ${installed_changelog.gz}
    OUTPUT_FILE ${scratch}/changelog COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND dpkg-parsechangelog --file ${scratch}/changelog
    OUTPUT_VARIABLE entry ERROR_VARIABLE complaints COMMAND_ERROR_IS_FATAL ANY)
expect_equal("dpkg-parsechangelog's complaints" "${complaints}" "")
foreach(field Version Maintainer Date)
    string(REGEX MATCH "(^|\n)${field}: ([^\n]*)" _ "${entry}")
    set(changelog_${field} "${CMAKE_MATCH_2}")
endforeach()
expect_equal("The changelog's latest version" "${changelog_Version}" "${version}")
expect_equal("The changelog's latest date" "${changelog_Date}" "${rfc2822_date}")
if(NOT changelog_Maintainer MATCHES "^${vendor} <[^>]+@[^>]+>$")
    message(FATAL_ERROR "The changelog's latest entry is by '${changelog_Maintainer}', not ${vendor}")
endif()

file(STRINGS ${installed_copyright} copyright REGEX "^(Upstream-Contact|Copyright): ")
list(GET copyright 0 contact)
expect_equal("The copyright file's contact" "${contact}" "Upstream-Contact: ${changelog_Maintainer}")
foreach(line IN LISTS copyright)
    if(line MATCHES "^Copyright: " AND NOT line MATCHES "^Copyright: [0-9-]+ ${vendor}$")
        message(FATAL_ERROR "The copyright file names '${line}', not ${vendor}")
    endif()
endforeach()

file(READ ${tree}/build-package/packaging/windows/README.txt readme)
foreach(name tavrelle-${version}-win64-setup.exe tavrelle-${version}-win64-source.tar.xz)
    string(FIND "${readme}" "${name}" at)
    if(at LESS 0)
        message(FATAL_ERROR "The Windows read-me does not name ${name}")
    endif()
endforeach()

# Nothing is left that names the tree's own version, date or vendor.
file(READ ${installed_copyright} copyright_text)
file(READ ${scratch}/changelog changelog)
foreach(text metainfo manual_page changelog copyright_text readme)
    foreach(own_value "${own_version}" "${own_date}" "${own_vendor}" "${own_homepage}")
        string(FIND "${${text}}" "${own_value}" at)
        if(NOT at LESS 0)
            message(FATAL_ERROR "The ${text} still names '${own_value}'")
        endif()
    endforeach()
endforeach()

file(REMOVE_RECURSE ${scratch})
