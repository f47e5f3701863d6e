# The system libraries that the programs import, delay-loaded.
#
# The loader looks for a library that is not among Windows' known libraries (KnownDLLs) in the
# program's own folder first when it starts the program, before any of the program's code runs: a
# library of that name planted beside a portable copy would run inside the tool, elevated when an
# administrator starts it. So every link of this build takes, for each library below, a delay-import
# library of the same name (dlltool --output-delaylib) in place of the toolchain's import library: the
# program carries no load-time import of it, and its first call loads it through the hook in
# platform/windows/DllSearch.cpp, from the system folder only.
#
# The known libraries among them (user32, gdi32, comdlg32, shell32, shlwapi, ole32, oleaut32,
# setupapi) would be safe at load time on Windows; they are delay-loaded too, so that nothing but
# kernel32, msvcrt and advapi32 (which the runtime needs before main: the stack protector seeds its
# guard through advapi32) is loaded before main() has restricted the search. Libraries that these load
# in turn then come from the system folder as well, whatever the system's own libraries import.
# scripts/package-windows --test fails on any library outside KnownDLLs left in the load-time imports
# of a shipped program; a library the programs come to import is added here.
set(VK_DELAY_LOADED_LIBRARIES
    comctl32 oleacc uxtheme version winmm winspool winhttp
    user32 gdi32 comdlg32 shell32 shlwapi ole32 oleaut32 setupapi)

set(vk_delay_dir ${CMAKE_BINARY_DIR}/delay-load)
file(MAKE_DIRECTORY ${vk_delay_dir})
foreach(name IN LISTS VK_DELAY_LOADED_LIBRARIES)
    find_library(VK_IMPORT_LIBRARY_${name} NAMES lib${name}.a NO_CACHE)
    if(NOT VK_IMPORT_LIBRARY_${name})
        message(FATAL_ERROR "The toolchain has no import library lib${name}.a")
    endif()
    set(import_library ${VK_IMPORT_LIBRARY_${name}})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${import_library})
    execute_process(COMMAND ${CMAKE_DLLTOOL} --identify ${import_library}
                    OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR NOT dll MATCHES "^[A-Za-z0-9_]+\\.([Dd][Ll][Ll]|[Dd][Rr][Vv])$")
        message(FATAL_ERROR "${import_library} names no single library ('${dll}')")
    endif()
    # The functions the library exports by name: members with a hint/name entry (.idata$6) that define
    # both the call thunk and its import slot. Data and ordinal-only imports cannot be delay-loaded and
    # are left out (a program that used one would fail to link, not fall back to a load-time import), and
    # so are the interface ids some import libraries list like functions (IID_..., a GUID is data).
    execute_process(COMMAND ${CMAKE_NM} -A ${import_library} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${CMAKE_NM} failed on ${import_library}")
    endif()
    string(REPLACE "\n" ";" symbols "${symbols}")
    set(named_members)
    set(thunks)
    set(slots)
    foreach(line IN LISTS symbols)
        if(line MATCHES "^[^:]+:([^:]+):[0-9a-f]+ i \\.idata\\$6$")
            list(APPEND named_members "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^[^:]+:([^:]+):[0-9a-f]+ T ([A-Za-z0-9_@]+)$")
            list(APPEND thunks "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}")
        elseif(line MATCHES "^[^:]+:([^:]+):[0-9a-f]+ I __imp_([A-Za-z0-9_@]+)$")
            list(APPEND slots "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}")
        endif()
    endforeach()
    set(exports)
    foreach(slot IN LISTS slots)
        string(REGEX REPLACE ":.*" "" member "${slot}")
        string(REGEX REPLACE "^[^:]*:" "" function "${slot}")
        if(member IN_LIST named_members AND slot IN_LIST thunks AND NOT function MATCHES "^(IID|CLSID|LIBID|GUID)_")
            string(APPEND exports "    ${function}\n")
        endif()
    endforeach()
    if(NOT exports)
        message(FATAL_ERROR "${import_library}: no function found to delay-load")
    endif()
    file(WRITE ${vk_delay_dir}/${name}.def "LIBRARY \"${dll}\"\nEXPORTS\n${exports}")
    # Made in its folder under a plain name: the library's symbols are named after it, and the programs
    # then do not depend on where the build folder is.
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${name}.def --dllname ${dll} --output-delaylib lib${name}.a
                    WORKING_DIRECTORY ${vk_delay_dir} RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
        message(FATAL_ERROR "dlltool could not make the delay-import library of ${dll}: ${error}")
    endif()
endforeach()
# The linker searches the -L folders before its own, so -l<name> finds the delay-import library. The
# hook is asked for by name, so that it comes from the platform library (ahead of the toolchain's
# empty one) in every program and library that links it, drivertools.dll included.
add_link_options(-L${vk_delay_dir} -Wl,--undefined=__pfnDliNotifyHook2)
