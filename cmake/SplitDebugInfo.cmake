# vk_split_debug_info(<target>...)
# In a Release (or MinSizeRel) build each target's file is stripped after linking; what the linker
# wrote for debuggers goes to <file>.debug beside it, which the stripped file names in a
# .gnu_debuglink section (gdb and crash tools find it there). The .debug files are not shipped.
function(vk_split_debug_info)
    if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
        return()
    endif()
    if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
        message(FATAL_ERROR "objcopy and strip of the toolchain are needed to split the debug information")
    endif()
    foreach(target IN LISTS ARGN)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
            COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
            COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
            COMMENT "Moving the debug information of ${target} to its .debug file"
            VERBATIM)
    endforeach()
endfunction()
