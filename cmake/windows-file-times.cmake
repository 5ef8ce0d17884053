# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack on the staged tree before it packs it for Windows: every file and folder gets the
# commit's time (SOURCE_DATE_EPOCH, from package-time.cmake), which the installer records for each file
# it installs; staged, they have the times of the checkout and of the build.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
endif()
execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
    COMMAND_ERROR_IS_FATAL ANY)
