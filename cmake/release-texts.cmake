# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the texts that name the version of project(), the release date or the vendor from their
# templates in packaging/, at configure time, into TAVRELLE_TEXTS_DIR; the install rules take them
# from there. The Windows read-me is made on every platform, so that the Linux build's tests read it
# as the Windows build makes it.

set(TAVRELLE_TEXTS_DIR ${CMAKE_BINARY_DIR}/packaging)
include(${CMAKE_CURRENT_LIST_DIR}/windows-third-party.cmake)

# The release date as the changelog (RFC 2822) and the manual page's header (month and year) write
# it, in English whatever the build's locale.
if(NOT TAVRELLE_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    message(FATAL_ERROR "TAVRELLE_RELEASE_DATE '${TAVRELLE_RELEASE_DATE}' is no YYYY-MM-DD")
endif()
function(tavrelle_release_date variable format)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date --utc --date=${TAVRELLE_RELEASE_DATE} ${format}
        RESULT_VARIABLE result OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT result STREQUAL "0")
        message(FATAL_ERROR "TAVRELLE_RELEASE_DATE '${TAVRELLE_RELEASE_DATE}' is no date")
    endif()
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()
tavrelle_release_date(TAVRELLE_RELEASE_DATE_RFC2822 --rfc-email)
tavrelle_release_date(TAVRELLE_RELEASE_MONTH "+%B %Y")

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${TAVRELLE_TEXTS_DIR}/windows/README.txt @ONLY)
if(NOT WIN32)
    foreach(text ${TAVRELLE_APP_ID}.metainfo.xml tavrelle.1 changelog copyright)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/${text}.in ${TAVRELLE_TEXTS_DIR}/${text} @ONLY)
    endforeach()
endif()
