# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the texts that name the version of project(), the release date or the vendor from their
# templates in packaging/, at configure time, into TAVRELLE_TEXTS_DIR; the install rules take them
# from there. The Windows read-me is made on every platform, so that the Linux build's tests read it
# as the Windows build makes it.

set(TAVRELLE_TEXTS_DIR ${CMAKE_BINARY_DIR}/packaging)

# The release date as the changelog (RFC 2822) and the manual page's header (month and year) write
# it. The weekday is counted from the days since 1970-01-01, a Thursday (Howard Hinnant's
# days_from_civil).
if(NOT TAVRELLE_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "TAVRELLE_RELEASE_DATE '${TAVRELLE_RELEASE_DATE}' is no YYYY-MM-DD")
endif()
set(release_day_digits ${CMAKE_MATCH_3})
math(EXPR release_year "${CMAKE_MATCH_1}")
math(EXPR release_month "${CMAKE_MATCH_2}")
math(EXPR release_day "${CMAKE_MATCH_3}")
if(release_month LESS 1 OR release_month GREATER 12 OR release_day LESS 1 OR release_day GREATER 31)
    message(FATAL_ERROR "TAVRELLE_RELEASE_DATE '${TAVRELLE_RELEASE_DATE}' is no date")
endif()
if(release_month LESS_EQUAL 2)
    math(EXPR year_from_march "${release_year} - 1")
    math(EXPR month_from_march "${release_month} + 9")
else()
    set(year_from_march ${release_year})
    math(EXPR month_from_march "${release_month} - 3")
endif()
math(EXPR era "${year_from_march} / 400")
math(EXPR year_of_era "${year_from_march} - ${era} * 400")
math(EXPR day_of_year "(153 * ${month_from_march} + 2) / 5 + ${release_day} - 1")
math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR weekday "(${era} * 146097 + ${day_of_era} - 719468 + 4) % 7")
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(months January February March April May June July August September October November December)
list(GET weekdays ${weekday} weekday_name)
math(EXPR month_index "${release_month} - 1")
list(GET months ${month_index} month_name)
string(SUBSTRING ${month_name} 0 3 month_abbreviation)
set(TAVRELLE_RELEASE_DATE_RFC2822
    "${weekday_name}, ${release_day_digits} ${month_abbreviation} ${release_year} 00:00:00 +0000")
set(TAVRELLE_RELEASE_MONTH "${month_name} ${release_year}")

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${TAVRELLE_TEXTS_DIR}/windows/README.txt @ONLY)
if(NOT WIN32)
    foreach(text ${TAVRELLE_APP_ID}.metainfo.xml tavrelle.1 changelog copyright)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/${text}.in ${TAVRELLE_TEXTS_DIR}/${text} @ONLY)
    endforeach()
endif()
