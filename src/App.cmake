# The libraries above the engine (log/, cli/, window/, main/), each program's services (wiring/), and
# the two programs built from them:
#   velmar-kesto4-update       the tool, on the backend of its system (linux, or windows with its
#                              resources compiled from a .rc file and the driver tools exported by name)
#   velmar-kesto4-update-demo  the same tool on the virtual backend, with a virtual Velmar Kesto 4
#                              plugged in a second after start
if(WIN32)
    # The Windows libraries are built without the HTML library, which the window does not use.
    find_package(wxWidgets 3.2 REQUIRED COMPONENTS xrc core base xml)
    vk_wx_keep_console()
else()
    find_package(wxWidgets 3.2 REQUIRED COMPONENTS xrc html core base xml)
endif()

# vk_console_form(<name> <window program> <description>): the console form of a window program beside it.
function(vk_console_form name window description)
    # Only the library search of the platform layer: the program links nothing else.
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main/ConsoleFormMain.cpp
                           ${PROJECT_SOURCE_DIR}/platform/windows/DllSearch.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
    target_compile_definitions(${name} PRIVATE "VK_WINDOW_PROGRAM=L\"${window}.exe\"" UNICODE _UNICODE)
    target_link_options(${name} PRIVATE -municode)
    # The exit table only: the console form links nothing of the tool.
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/include/vk_cli)
    vk_warnings(${name})
    vk_windows_program_resources(${name} DESCRIPTION "${description}")
    vk_split_debug_info(${name})
    add_dependencies(${name} ${window})
endfunction()

# vk_app_library(<name> <folder> <sources...>): one library of the application, built on the GUI library
# as every part of a program is (one set of wxWidgets definitions in the whole program).
function(vk_app_library name folder)
    add_library(${name} STATIC ${ARGN})
    vk_expose_folder(${name} ${folder})
    target_include_directories(${name} SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(${name} PUBLIC ${wxWidgets_DEFINITIONS})
    target_link_libraries(${name} PUBLIC ${wxWidgets_LIBRARIES})
    vk_warnings(${name})
endfunction()

# The diagnostics, the log file and its path, and the update history beside the log.
vk_app_library(vk_log log
    ${CMAKE_CURRENT_SOURCE_DIR}/log/Diagnostics.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/log/FlatJson.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/log/HistoryFile.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/log/HistoryRead.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/log/HistoryRecord.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/log/LogFile.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/log/LogPath.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/log/PrivateFile.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/log/UpdateHistory.cpp)
target_link_libraries(vk_log PUBLIC brok)

# The language the tool speaks, and its English texts as the user reads them.
vk_app_library(vk_language language
    ${CMAKE_CURRENT_SOURCE_DIR}/language/CatalogText.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/language/Language.cpp)
target_include_directories(vk_language PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
vk_catalog_keys(${CMAKE_CURRENT_BINARY_DIR}/generated/CatalogFormats.inc
                ${CMAKE_CURRENT_BINARY_DIR}/generated/CatalogKeys.inc)
list(JOIN VK_LANGUAGES "\",\"" quoted_languages)
set(quoted_languages "\"${quoted_languages}\"")
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/language/Language.cpp PROPERTIES
    COMPILE_DEFINITIONS "VK_CATALOG_LANGUAGES=${quoted_languages}")
target_link_libraries(vk_language PUBLIC vk_platform)
add_dependencies(vk_language vk_catalogs)

# The command line: the engine driven from a terminal; the window's code is not involved.
vk_app_library(vk_cli cli
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/CommandLine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/CommandLoop.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/CommandRun.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/Commands.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/ContainerFile.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/ExitCodes.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/HistoryCommand.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/InstrumentPool.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/Interrupts.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/JsonReporter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/ManualPage.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/Options.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/OptionTable.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/Reporter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/Terminal.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/TextReporter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/InstallDriver.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/StopWarning.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/UpdateBench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/UpdateResult.cpp)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/cli/CommandLine.cpp PROPERTIES
    COMPILE_DEFINITIONS "VK_TOOL_VERSION=\"${PROJECT_VERSION}\";VK_SUPPORT_ADDRESS=\"${VK_SUPPORT_ADDRESS}\"")
target_link_libraries(vk_cli PUBLIC vk_engine vk_language vk_log vk_tool brok vk_capture_port vk_program_resources vk_platform
                             PRIVATE vk_trusted_keys)

# The application and its window.
vk_app_library(vk_window window
    ${CMAKE_CURRENT_SOURCE_DIR}/window/Contrast.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/window/DriverPrompt.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/window/ImageTransferApp.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/window/ImageTransferFrame.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/window/QuitQuestion.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/window/TextWrap.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/window/UpdateRecorder.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/window/myXRCPanel.cpp)
target_link_libraries(vk_window PUBLIC vk_engine vk_language vk_log vk_tool brok brok_app drivertools vk_program_resources
                                       vk_platform vk_capture_port vk_trust)
if(WIN32)
    target_sources(vk_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/window/FocusRing_system.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/window/Accessibility_system.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/window/ButtonWords_system.cpp)
else()
    # The focus ring is drawn by a style of GTK's own, the toolkit under the window.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(VK_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
    target_sources(vk_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/window/FocusRing_gtk.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/window/Accessibility_gtk.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/window/ButtonWords_gtk.cpp)
    target_link_libraries(vk_window PUBLIC PkgConfig::VK_GTK3)
endif()

# A build tool: the manual page's summary in each language (packaging/CMakeLists.txt installs them).
if(NOT WIN32)
    add_executable(velmar-kesto4-manual-page ${CMAKE_CURRENT_SOURCE_DIR}/main/ManualPageMain.cpp)
    target_link_libraries(velmar-kesto4-manual-page PRIVATE vk_cli)
    vk_warnings(velmar-kesto4-manual-page)
endif()

# What every program does around its window or command: the start line, the log file, the choice
# between window and command. Everything above a program's services.
vk_app_library(vk_app main
    ${CMAKE_CURRENT_SOURCE_DIR}/main/ProgramEntry.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/main/StartLine.cpp)
target_link_libraries(vk_app PUBLIC vk_cli vk_window vk_log)

# The virtual program: the demo's instrument on the virtual USB bus, and the carried driver package for
# its virtual driver store.
set(VK_DRIVER_INF ${PROJECT_SOURCE_DIR}/resources/driver/orvanewinusb.inf)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VK_DRIVER_INF})
get_filename_component(VK_DRIVER_INF_NAME ${VK_DRIVER_INF} NAME)
if(EXISTS ${VK_DRIVER_INF})
    file(READ ${VK_DRIVER_INF} VK_DRIVER_INF_TEXT)
else()
    message(WARNING "${VK_DRIVER_INF} is missing: the virtual driver store stays empty")
    set(VK_DRIVER_INF_TEXT "")
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/wiring/virtual/DriverPackage.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/DriverPackage.h @ONLY)
vk_app_library(vk_app_virtual wiring/virtual
    ${CMAKE_CURRENT_SOURCE_DIR}/wiring/virtual/DemoInstruments.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/wiring/virtual/DemoWindowPlatform.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/wiring/virtual/VirtualAppPlatform.cpp)
target_include_directories(vk_app_virtual PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(vk_app_virtual PUBLIC vk_app vk_platform_virtual_usb)

# The tool's services on the system it is built for.
if(NOT WIN32)
    vk_app_library(vk_app_linux wiring/linux ${CMAKE_CURRENT_SOURCE_DIR}/wiring/linux/LinuxAppPlatform.cpp)
    target_link_libraries(vk_app_linux PUBLIC vk_app)
else()
    vk_app_library(vk_app_windows wiring/windows ${CMAKE_CURRENT_SOURCE_DIR}/wiring/windows/WindowsAppPlatform.cpp)
    target_link_libraries(vk_app_windows PUBLIC vk_app)
endif()

if(NOT WIN32)
    add_executable(velmar-kesto4-update ${CMAKE_CURRENT_SOURCE_DIR}/main/ToolMain.cpp)
    target_link_libraries(velmar-kesto4-update PRIVATE vk_app_linux)
    vk_warnings(velmar-kesto4-update)
    vk_catalogs_beside(velmar-kesto4-update)
else()
    add_executable(velmar-kesto4-update ${CMAKE_CURRENT_SOURCE_DIR}/main/ToolMain.cpp)
    target_link_libraries(velmar-kesto4-update PRIVATE vk_app_windows)
    drivertools_export_from(velmar-kesto4-update)
    set_target_properties(velmar-kesto4-update PROPERTIES WIN32_EXECUTABLE ON)
    vk_warnings(velmar-kesto4-update)
    vk_split_debug_info(velmar-kesto4-update)
    # Everything the tool carries, found again with FindResourceW: the OS container, the driver
    # installer, the icon (as PNG), the layout and its logo.
    # The catalogs as resources (type MOFILE, named <catalog>_<language>), the library's own beside
    # the tool's: the single program carries every language.
    vk_catalog_resources(VK_CATALOG_RESOURCES VK_CATALOG_RESOURCE_FILES ${VK_CATALOG_DIR})
    set(tool_resources
        ${VK_OS_CONTAINER} ${VK_WINDOWS_DRIVER_INSTALLER} ${CMAKE_CURRENT_SOURCE_DIR}/gui/_gui.xrc
        ${PROJECT_SOURCE_DIR}/resources/logo.png ${VK_LOGO_2X})
    vk_windows_program_resources(velmar-kesto4-update
        DESCRIPTION "Velmar Kesto 4 OS Update"
        PNG_ICON
        EXTRA "101 BIN \"${VK_OS_CONTAINER}\"
105 BIN \"${VK_WINDOWS_DRIVER_INSTALLER}\"
gui$._gui.xrc XRC \"${CMAKE_CURRENT_SOURCE_DIR}/gui/_gui.xrc\"
gui$logo.png XRC \"${PROJECT_SOURCE_DIR}/resources/logo.png\"
gui$logo_2x.png XRC \"${VK_LOGO_2X}\"
${VK_CATALOG_RESOURCES}"
        DEPENDS ${tool_resources} ${VK_CATALOG_RESOURCE_FILES})
    add_dependencies(velmar-kesto4-update kesto4_os_container velmar-kesto4-driver-installer vk_logo_2x)

    # The commands from a console: a window program started there returns the prompt at once, so a
    # small console program starts it and waits (main/ConsoleFormMain.cpp).
    vk_console_form(velmar-kesto4-update-cli velmar-kesto4-update "Velmar Kesto 4 OS Update (command line)")
endif()

add_executable(velmar-kesto4-update-demo ${CMAKE_CURRENT_SOURCE_DIR}/main/DemoMain.cpp)
target_link_libraries(velmar-kesto4-update-demo PRIVATE vk_app_virtual)
vk_warnings(velmar-kesto4-update-demo)
if(NOT WIN32)
    vk_catalogs_beside(velmar-kesto4-update-demo)
endif()
if(WIN32)
    # A window program, not a console one; it still writes its diagnostics to a standard error that
    # its caller hands down.
    set_target_properties(velmar-kesto4-update-demo PROPERTIES WIN32_EXECUTABLE ON)
    vk_windows_program_resources(velmar-kesto4-update-demo
        DESCRIPTION "Velmar Kesto 4 OS Update (demo with a virtual instrument)")

    # The demo's console form, for the commands against virtual instruments.
    vk_console_form(velmar-kesto4-update-demo-cli velmar-kesto4-update-demo
        "Velmar Kesto 4 OS Update (demo command line)")
endif()
