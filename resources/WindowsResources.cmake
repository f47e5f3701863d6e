# Windows resources of the programs: the icon, version information and the manifest (common controls
# 6, per-monitor DPI awareness, asInvoker), compiled by windres from resources/windows/.

# The icon: the program icon's PNG in the sizes Windows asks for, made at build time.
find_program(VK_IMAGEMAGICK_CONVERT NAMES convert)
if(NOT VK_IMAGEMAGICK_CONVERT)
    message(FATAL_ERROR "ImageMagick's convert is needed to make the Windows icon: run scripts/setup")
endif()
set(VK_WINDOWS_ICON ${CMAKE_CURRENT_BINARY_DIR}/appicon.ico)
add_custom_command(OUTPUT ${VK_WINDOWS_ICON}
    COMMAND ${VK_IMAGEMAGICK_CONVERT} ${CMAKE_CURRENT_SOURCE_DIR}/appicon.png
            -define icon:auto-resize=64,48,32,16 ${VK_WINDOWS_ICON}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/appicon.png
    COMMENT "Making the Windows icon appicon.ico")
add_custom_target(vk_windows_icon DEPENDS ${VK_WINDOWS_ICON})
set(VK_WINDOWS_ICON ${VK_WINDOWS_ICON} CACHE INTERNAL "The program icon for Windows resources")
set(VK_WINDOWS_RESOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/windows CACHE INTERNAL "")

# vk_windows_program_resources(<target> DESCRIPTION <text> [PNG_ICON] [EXTRA <rc statements>]
#                              [DEPENDS <file...>])
# Adds the program's .rc to an executable target; EXTRA goes at the end of the .rc, DEPENDS names the
# files it compiles in. PNG_ICON: the icon group holds the program icon's PNG itself, which the program
# reads back as its icon resource.
function(vk_windows_program_resources target)
    cmake_parse_arguments(R "PNG_ICON" "DESCRIPTION;EXTRA" "DEPENDS" ${ARGN})
    set(VK_RC_DESCRIPTION ${R_DESCRIPTION})
    set(VK_RC_EXTRA "${R_EXTRA}")
    get_target_property(VK_RC_NAME ${target} OUTPUT_NAME)
    if(NOT VK_RC_NAME)
        set(VK_RC_NAME ${target})
    endif()
    set(VK_FILE_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.${VK_TOOL_BUILD}")
    set(VK_FILE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,${VK_TOOL_BUILD}")
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.resources)
    if(R_PNG_ICON)
        vk_png_icon_group(VK_RC_ICON_STATEMENTS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/appicon.png)
    else()
        set(VK_RC_ICON_STATEMENTS "APPICON ICON \"${VK_WINDOWS_ICON}\"")
    endif()
    set(VK_RC_MANIFEST ${dir}/${target}.manifest)
    configure_file(${VK_WINDOWS_RESOURCE_DIR}/app.manifest ${VK_RC_MANIFEST} @ONLY)
    configure_file(${VK_WINDOWS_RESOURCE_DIR}/Program.rc.in ${dir}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${dir}/${target}.rc)
    set_source_files_properties(${dir}/${target}.rc PROPERTIES
        OBJECT_DEPENDS "${VK_WINDOWS_ICON};${VK_RC_MANIFEST};${R_DEPENDS}")
    add_dependencies(${target} vk_windows_icon)
endfunction()
