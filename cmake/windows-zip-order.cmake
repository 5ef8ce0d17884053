# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack after each generator for Windows: the ZIP is written anew with its files in the order of
# their names. CPack adds them in the order in which the file system lists the staged folders, which
# depends on the file system and on the machine, and so would the ZIP's bytes. A ZIP stores its
# entries' times in local time, hence UTC.
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
    return()
endif()
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "Expected one ZIP, CPack made: ${CPACK_PACKAGE_FILES}")
endif()
cmake_path(GET CPACK_TEMPORARY_DIRECTORY PARENT_PATH stage)
file(GLOB_RECURSE files RELATIVE ${stage} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT files)
list(JOIN files "\n" listing)
file(WRITE ${stage}/zip-entries.txt "${listing}\n")
file(REMOVE ${CPACK_PACKAGE_FILES})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${CMAKE_COMMAND} -E tar cf ${CPACK_PACKAGE_FILES} --format=zip
        --files-from=${stage}/zip-entries.txt
    WORKING_DIRECTORY ${stage} COMMAND_ERROR_IS_FATAL ANY)
