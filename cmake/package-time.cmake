# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack before each generator: every time stamp in the packages is the built commit's, through
# SOURCE_DATE_EPOCH, which CPack's archives and Debian's tools honour, so that two builds of one commit,
# in any folder and at any time, give the same bytes. A SOURCE_DATE_EPOCH given in the environment is
# kept. A tree that is no git checkout of its own (an unpacked source archive, which may lie inside
# another checkout) takes it from its SOURCE-DATE-EPOCH file, as scripts/build-windows.sh does.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
endif()

file(REAL_PATH ${CPACK_TAVRELLE_SOURCE_DIR} source_dir)
execute_process(COMMAND git -C ${source_dir} rev-parse --show-toplevel
    RESULT_VARIABLE result OUTPUT_VARIABLE top_level OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(result STREQUAL "0" AND top_level STREQUAL source_dir)
    execute_process(COMMAND git -C ${source_dir} log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
elseif(EXISTS ${source_dir}/SOURCE-DATE-EPOCH)
    file(STRINGS ${source_dir}/SOURCE-DATE-EPOCH epoch LIMIT_COUNT 1)
else()
    message(WARNING "${source_dir} is no git checkout and has no SOURCE-DATE-EPOCH file: the packages get "
        "the time of packaging, so another build gives other bytes; set SOURCE_DATE_EPOCH to avoid it")
    return()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No commit time for ${source_dir}: '${epoch}'")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
