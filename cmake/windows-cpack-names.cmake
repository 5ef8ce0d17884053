# SPDX-License-Identifier: GPL-3.0-or-later
# Read by CPack for each generator: the commit's time stamps, and the installer's name says what it is
# beside the ZIP of the same name.
include(${CMAKE_CURRENT_LIST_DIR}/package-time.cmake)
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-setup)
endif()
