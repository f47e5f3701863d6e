# Settings of the 64-bit Windows build (cross-compiled with mingw-w64, tested under Wine).
#
# VK_WINDOWS_DEPS    folder with the static expat, libpng and wxWidgets built for mingw-w64
#                    (scripts/windows-deps fills it; scripts/windows-deps --print names it)
# VK_WINDOWS_SODIUM  folder with the static libsodium built for mingw-w64
#                    (scripts/windows-deps fills it; scripts/windows-deps --print-sodium names it)

include(WindowsIcon)

# Programs carry their runtime: no libstdc++, libgcc or winpthread DLL beside the .exe.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# CMake's own position-independent flag means nothing for PE and only adds warnings.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

# Lean programs: one section per function, so that the linker drops what nothing calls (the libraries
# of scripts/windows-deps are built the same way; a section per datum would make mingw's gcc store
# zero-filled data in the file). Release builds keep line tables for
# crash analysis; SplitDebugInfo moves them out of the shipped files.
add_compile_options(-ffunction-sections $<$<CONFIG:Release,MinSizeRel>:-g1>)
add_link_options(-Wl,--gc-sections)
include(SplitDebugInfo)

# Hardening that mingw-w64 offers: the stack protector (its checks come from gcc's libssp, linked
# statically like the rest of the runtime) and _FORTIFY_SOURCE's checked string and memory functions,
# which need the optimiser. The libraries of scripts/windows-deps are built without them.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)

if(CMAKE_CROSSCOMPILING)
    # The folder's name changes with the libraries' recipe: a build folder that uses one of the folders
    # the script names follows it to the current one; a folder given by hand stays.
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-deps --print
                    OUTPUT_VARIABLE vk_deps_named OUTPUT_STRIP_TRAILING_WHITESPACE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/windows-deps)
    get_filename_component(vk_deps_base ${vk_deps_named} DIRECTORY)
    string(FIND "${VK_WINDOWS_DEPS}" "${vk_deps_base}/mingw-deps-" vk_deps_at)
    if(NOT VK_WINDOWS_DEPS OR vk_deps_at EQUAL 0)
        set(VK_WINDOWS_DEPS ${vk_deps_named} CACHE PATH "Static libraries built for mingw-w64" FORCE)
    endif()
    if(NOT EXISTS ${VK_WINDOWS_DEPS}/complete)
        message(FATAL_ERROR "The Windows libraries (wxWidgets, expat, libpng for mingw-w64) are not built "
                            "in ${VK_WINDOWS_DEPS}: run scripts/setup (or scripts/windows-deps).")
    endif()
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-deps --print-sodium
                    OUTPUT_VARIABLE vk_sodium_named OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(FIND "${VK_WINDOWS_SODIUM}" "${vk_deps_base}/mingw-sodium" vk_sodium_at)
    if(NOT VK_WINDOWS_SODIUM OR vk_sodium_at EQUAL 0)
        set(VK_WINDOWS_SODIUM ${vk_sodium_named} CACHE PATH "Static libsodium built for mingw-w64" FORCE)
    endif()
    if(NOT EXISTS ${VK_WINDOWS_SODIUM}/complete)
        message(FATAL_ERROR "libsodium for mingw-w64 is not built in ${VK_WINDOWS_SODIUM}: run scripts/setup "
                            "(or scripts/windows-deps).")
    endif()
    list(APPEND CMAKE_FIND_ROOT_PATH ${VK_WINDOWS_DEPS} ${VK_WINDOWS_SODIUM})
    include(WindowsDelayLoad)
    set(wxWidgets_CONFIG_EXECUTABLE ${VK_WINDOWS_DEPS}/bin/wx-config CACHE FILEPATH "" FORCE)
    set(wxWidgets_CONFIG_OPTIONS --static=yes)

    # Every program of this build runs under Wine with a prefix of its own in the build folder.
    # Debian's wine64 loader directly: the "wine" wrapper asks for the 32-bit loader on every start.
    find_program(VK_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
    find_program(VK_WINE NAMES wine)
    if(NOT VK_WINE)
        message(FATAL_ERROR "Wine is missing: run scripts/setup")
    endif()
    set(VK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

# wx-config adds the window subsystem to every program that links the GUI library; the tests stay
# console programs (their output is read), and the programs that are windows say so themselves
# (WIN32_EXECUTABLE).
macro(vk_wx_keep_console)
    list(FILTER wxWidgets_LIBRARIES EXCLUDE REGEX "^-mwindows$|subsystem,windows")
endmacro()
