# Debian's hardening flags for the optimised builds, the release build that the Debian package is made
# from among them: stack protector, _FORTIFY_SOURCE, format-security, relro and immediate binding, taken
# from dpkg-buildflags so that they are the ones Debian's own packages get on this system, with stack clash
# and control-flow protection where this system's dpkg-buildflags does not ask for them yet. PIE comes from
# CMAKE_POSITION_INDEPENDENT_CODE and the compiler's default.
#
# VK_DEBIAN_HARDENING   on by default for a native optimised build (not Debug: _FORTIFY_SOURCE needs the
#                       optimiser) without sanitizers, where dpkg-buildflags is found
#
# dpkg-buildflags' optimisation, debug and prefix-map flags are left out: the build type chooses the first
# two, and the prefix map would name the folder cmake happened to be run from.

set(vk_hardening_default OFF)
if(UNIX AND NOT APPLE AND NOT CMAKE_CROSSCOMPILING AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$"
   AND NOT VK_SANITIZE AND NOT VK_FUZZ)
    find_program(VK_DPKG_BUILDFLAGS dpkg-buildflags)
    if(VK_DPKG_BUILDFLAGS)
        set(vk_hardening_default ON)
    endif()
endif()
option(VK_DEBIAN_HARDENING "Build with Debian's hardening flags from dpkg-buildflags" ${vk_hardening_default})

if(VK_DEBIAN_HARDENING)
    find_program(VK_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    # Each variable's flags as a list, without the ones the build chooses itself.
    function(vk_dpkg_buildflags variable out)
        # hardening=+all adds immediate binding, which Debian leaves off by default.
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${VK_DPKG_BUILDFLAGS} --get ${variable}
            OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed (${status})")
        endif()
        separate_arguments(flags UNIX_COMMAND "${text}")
        list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
        set(${out} ${flags} PARENT_SCOPE)
    endfunction()

    vk_dpkg_buildflags(CPPFLAGS vk_cppflags)
    vk_dpkg_buildflags(CFLAGS vk_cflags)
    vk_dpkg_buildflags(CXXFLAGS vk_cxxflags)
    vk_dpkg_buildflags(LDFLAGS vk_ldflags)
    # Stack clash and control-flow protection: Debian 13's dpkg-buildflags asks for them on amd64 by
    # default, older ones do not, and hardening-check looks for both. Added where the compiler has them for
    # this target and dpkg-buildflags did not already give them.
    include(CheckCXXCompilerFlag)
    foreach(flag -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "VK_HAS${flag}" known)
        if(NOT "${vk_cxxflags}" MATCHES "${flag}")
            check_cxx_compiler_flag(${flag} ${known})
            if(${known})
                list(APPEND vk_cflags ${flag})
                list(APPEND vk_cxxflags ${flag})
            endif()
        endif()
    endforeach()
    add_compile_options(${vk_cppflags} "$<$<COMPILE_LANGUAGE:C>:${vk_cflags}>"
                        "$<$<COMPILE_LANGUAGE:CXX>:${vk_cxxflags}>")
    add_link_options(${vk_ldflags})
    message(STATUS "Debian hardening: ${vk_cppflags} ${vk_cxxflags} ${vk_ldflags}")
endif()
