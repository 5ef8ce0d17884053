# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack before each generator: every time stamp in the packages is the built commit's, through
# SOURCE_DATE_EPOCH, which CPack's archives and Debian's tools honour, so that two builds of one commit,
# in any folder and at any time, give the same bytes. A SOURCE_DATE_EPOCH given in the environment is
# kept; otherwise scripts/tree.sh tells the commit's time, as it does for scripts/build-windows.sh.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
endif()

execute_process(COMMAND ${CPACK_TAVRELLE_SOURCE_DIR}/scripts/tree.sh epoch ${CPACK_TAVRELLE_SOURCE_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE epoch ERROR_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT result STREQUAL "0")
    message(WARNING "${why}: the packages get the time of packaging, so another build gives other bytes; "
        "set SOURCE_DATE_EPOCH to avoid it")
    return()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No commit time for ${CPACK_TAVRELLE_SOURCE_DIR}: '${epoch}'")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
