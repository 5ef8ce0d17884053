# SPDX-License-Identifier: GPL-3.0-or-later
# The compiler options of the project's own code, as interface targets that each of its targets links
# PRIVATE: the warnings and the code's sections (tavrelle_warnings) and the sanitizers
# (tavrelle_sanitizers). Nothing here is
# set globally, so that options meant for the project never reach what it does not compile itself.

option(TAVRELLE_WERROR "Treat compiler warnings as errors" OFF)
option(TAVRELLE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# The options below are GCC's and Clang's; on Windows the release is built with MinGW's GCC.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
    message(FATAL_ERROR "Tavrelle builds with GCC or Clang (MinGW's GCC on Windows), not ${CMAKE_CXX_COMPILER_ID}")
endif()

add_library(tavrelle_warnings INTERFACE)
# Only for C++: the Windows build's resource scripts go through the same targets' options to windres.
set(cxx "$<COMPILE_LANGUAGE:CXX>")
target_compile_options(tavrelle_warnings INTERFACE
    "$<${cxx}:-Wall;-Wextra;-Wpedantic>" "$<$<AND:${cxx},$<BOOL:${TAVRELLE_WERROR}>>:-Werror>")
# For the test of the program's own code (tests/program_code_test.sh), which links the program so that
# the linker leaves out every function that it never calls, and reads which: each function in a section
# of its own, and none expanded into its callers, since a function that the compiler has expanded into
# every caller would be left out although the program calls it (which functions GCC expands differs
# from one version to the next). The packages and the release are built without it.
option(TAVRELLE_CODE_MAP "Build the project's code so that a link map tells which of its functions the program calls" OFF)
if(TAVRELLE_CODE_MAP AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_compile_options(tavrelle_warnings INTERFACE "$<${cxx}:-ffunction-sections;-fno-inline>")
endif()

add_library(tavrelle_sanitizers INTERFACE)
if(TAVRELLE_SANITIZE)
    if(WIN32)
        message(FATAL_ERROR "TAVRELLE_SANITIZE: MinGW's compilers have no sanitizer runtime")
    endif()
    # Every report ends the program, so that a test fails on it rather than printing it and passing.
    target_compile_options(tavrelle_sanitizers INTERFACE
        "$<${cxx}:-fsanitize=address,undefined;-fno-omit-frame-pointer;-fno-sanitize-recover=all>")
    target_link_options(tavrelle_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# Stops the configuration if a target of the project's own code links neither interface target, as a
# new target would that forgot them.
function(tavrelle_check_build_options directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            get_target_property(libraries ${target} LINK_LIBRARIES)
            if(NOT tavrelle_warnings IN_LIST libraries OR NOT tavrelle_sanitizers IN_LIST libraries)
                message(FATAL_ERROR "${target} (${directory}) must link tavrelle_warnings and "
                    "tavrelle_sanitizers PRIVATE")
            endif()
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        tavrelle_check_build_options(${subdirectory})
    endforeach()
endfunction()
