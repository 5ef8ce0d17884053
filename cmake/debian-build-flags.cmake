# SPDX-License-Identifier: GPL-3.0-or-later
# A packaged Linux build compiles and links with Debian's build flags, as the distribution's own
# packages do: the stack protector, _FORTIFY_SOURCE, format checks, relro, bindnow and PIE.
# dpkg-buildflags gives them; they go where a packager's CPPFLAGS, CXXFLAGS and LDFLAGS would, so they
# reach every compile of the build, which holds nothing but the project's own code.
#
# The source folder is mapped to "." (-ffile-prefix-map): then no path of this clone is left in the
# program (the build folders lie under it) and two clones in two folders give the same bytes.
# dpkg-buildflags would map the folder in which it is asked, but leaves the map out when that folder's
# path holds a space or another character outside [-+:.0-9a-zA-Z~/_]; so it is asked for none, and the
# map is a list item of its own, which the build quotes whatever the path holds.

#
# A cross-build (cmake/debian-cross.cmake) asks for the flags of its target, TAVRELLE_DEBIAN_ARCH:
# the hardening that Debian enables differs between architectures.

find_program(TAVRELLE_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
set(target_arch)
if(TAVRELLE_DEBIAN_ARCH)
    set(target_arch DEB_HOST_ARCH=${TAVRELLE_DEBIAN_ARCH})
endif()
foreach(variable CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${target_arch}
            "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            ${TAVRELLE_DPKG_BUILDFLAGS} --get ${variable}
        OUTPUT_VARIABLE ${variable} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(APPEND CMAKE_CXX_FLAGS " ${CPPFLAGS} ${CXXFLAGS}")
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${LDFLAGS}")
endforeach()
message(STATUS "Debian's build flags: ${CPPFLAGS} ${CXXFLAGS} ${LDFLAGS}, and -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
