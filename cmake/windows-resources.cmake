# SPDX-License-Identifier: GPL-3.0-or-later
# tavrelle.exe's icon, version and manifest resources, made at build time from the project's SVG icon,
# its one version and packaging/windows/; the ZIP and the installer both ship this executable, and the
# installer takes the same icon (TAVRELLE_WINDOWS_ICON).

find_program(TAVRELLE_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TAVRELLE_ICOTOOL icotool REQUIRED)
enable_language(RC)

set(TAVRELLE_DESCRIPTION "Tavrelle: writes firmware images into ATmega2560 boards")
set(TAVRELLE_COPYRIGHT "Copyright (C) ${TAVRELLE_COPYRIGHT_YEARS} ${TAVRELLE_VENDOR}")

set(resource_dir ${CMAKE_BINARY_DIR}/windows-resources)
set(TAVRELLE_WINDOWS_ICON ${resource_dir}/tavrelle.ico)
set(svg ${PROJECT_SOURCE_DIR}/packaging/${TAVRELLE_APP_ID}.svg)
# Each size of TAVRELLE_WINDOWS_ICON_SIZES rendered on its own; the largest, 256 px, is stored as PNG,
# as Windows expects it.
set(pngs)
set(render_commands)
set(icon_images)
foreach(size IN LISTS TAVRELLE_WINDOWS_ICON_SIZES)
    set(png ${resource_dir}/tavrelle-${size}.png)
    list(APPEND pngs ${png})
    list(APPEND render_commands COMMAND ${TAVRELLE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
    if(size LESS 256)
        list(APPEND icon_images ${png})
    else()
        list(APPEND icon_images --raw=${png})
    endif()
endforeach()
add_custom_command(OUTPUT ${TAVRELLE_WINDOWS_ICON}
    ${render_commands}
    COMMAND ${TAVRELLE_ICOTOOL} --create --output=${TAVRELLE_WINDOWS_ICON} ${icon_images}
    DEPENDS ${svg}
    BYPRODUCTS ${pngs}
    COMMENT "Making tavrelle.ico from ${TAVRELLE_APP_ID}.svg"
    VERBATIM)
add_custom_target(tavrelle_icon DEPENDS ${TAVRELLE_WINDOWS_ICON})

# Windows' version numbers have four parts.
set(TAVRELLE_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE . , TAVRELLE_VERSION_COMMAS ${TAVRELLE_VERSION_QUAD})
set(TAVRELLE_ICO ${TAVRELLE_WINDOWS_ICON})
set(TAVRELLE_MANIFEST ${resource_dir}/tavrelle.exe.manifest)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tavrelle.exe.manifest ${TAVRELLE_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tavrelle.rc.in ${resource_dir}/tavrelle.rc @ONLY)
# The manifest alone, for the test programs that run the window's code: its code page is what decides
# which paths a flash may pass to avrdude.
set(TAVRELLE_MANIFEST_RC ${resource_dir}/manifest.rc)
file(CONFIGURE OUTPUT ${TAVRELLE_MANIFEST_RC} CONTENT "1 24 \"${TAVRELLE_MANIFEST}\"\n")

target_sources(tavrelle PRIVATE ${resource_dir}/tavrelle.rc)
# windres reports no dependencies of its own: the icon and the manifest are named here.
set_source_files_properties(${resource_dir}/tavrelle.rc TARGET_DIRECTORY tavrelle
    PROPERTIES OBJECT_DEPENDS "${TAVRELLE_WINDOWS_ICON};${TAVRELLE_MANIFEST}")
add_dependencies(tavrelle tavrelle_icon)
