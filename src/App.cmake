# The application and its window, and the two programs built from them:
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
    add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main/ConsoleFormMain.cpp)
    target_compile_definitions(${name} PRIVATE "VK_WINDOW_PROGRAM=L\"${window}.exe\"" UNICODE _UNICODE)
    target_link_options(${name} PRIVATE -municode)
    vk_warnings(${name})
    vk_windows_program_resources(${name} DESCRIPTION "${description}")
    vk_split_debug_info(${name})
    add_dependencies(${name} ${window})
endfunction()

add_library(vk_app STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/CommandLoop.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/CommandRun.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/Commands.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/ContainerFile.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/ExitCodes.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/InstrumentPool.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/Interrupts.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/JsonReporter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/Options.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/Reporter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/Terminal.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/cli/TextReporter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/CommandLine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Diagnostics.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/DriverPrompt.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ImageTransferApp.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ImageTransferFrame.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/LogFile.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/LogPath.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ProgramEntry.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/StartLine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/TextWrap.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/myXRCPanel.cpp)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/CommandLine.cpp PROPERTIES
    COMPILE_DEFINITIONS "VK_TOOL_VERSION=\"${PROJECT_VERSION}\";VK_SUPPORT_ADDRESS=\"${VK_SUPPORT_ADDRESS}\"")
target_include_directories(vk_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(vk_app SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(vk_app PUBLIC ${wxWidgets_DEFINITIONS})
target_link_libraries(vk_app PUBLIC vk_engine brok brok_app drivertools vk_program_resources vk_platform
                                    ${wxWidgets_LIBRARIES})
if(WIN32)
    target_sources(vk_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/FocusRing_system.cpp)
else()
    # The focus ring is drawn by a style of GTK's own, the toolkit under the window.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(VK_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
    target_sources(vk_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/FocusRing_gtk.cpp)
    target_link_libraries(vk_app PUBLIC PkgConfig::VK_GTK3)
endif()
vk_warnings(vk_app)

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
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/main/DriverPackage.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/DriverPackage.h @ONLY)
add_library(vk_app_virtual STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/main/DemoInstruments.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/main/VirtualAppPlatform.cpp)
target_include_directories(vk_app_virtual PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/main
                                          PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(vk_app_virtual PUBLIC vk_app vk_platform_virtual_usb)
vk_warnings(vk_app_virtual)

if(NOT WIN32)
    add_executable(velmar-kesto4-update ${CMAKE_CURRENT_SOURCE_DIR}/main/ToolMain.cpp
                                        ${CMAKE_CURRENT_SOURCE_DIR}/main/LinuxAppPlatform.cpp)
    target_link_libraries(velmar-kesto4-update PRIVATE vk_app)
    vk_warnings(velmar-kesto4-update)
else()
    add_executable(velmar-kesto4-update ${CMAKE_CURRENT_SOURCE_DIR}/main/ToolMain.cpp
                                        ${CMAKE_CURRENT_SOURCE_DIR}/main/WindowsAppPlatform.cpp)
    target_link_libraries(velmar-kesto4-update PRIVATE vk_app)
    drivertools_export_from(velmar-kesto4-update)
    set_target_properties(velmar-kesto4-update PROPERTIES WIN32_EXECUTABLE ON)
    vk_warnings(velmar-kesto4-update)
    vk_split_debug_info(velmar-kesto4-update)
    # Everything the tool carries, found again with FindResourceW: the OS container, the driver
    # installer, the icon (as PNG), the layout and its logo.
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
gui$logo_2x.png XRC \"${VK_LOGO_2X}\""
        DEPENDS ${tool_resources})
    add_dependencies(velmar-kesto4-update kesto4_os_container velmar-kesto4-driver-installer vk_logo_2x)

    # The commands from a console: a window program started there returns the prompt at once, so a
    # small console program starts it and waits (main/ConsoleFormMain.cpp).
    vk_console_form(velmar-kesto4-update-cli velmar-kesto4-update "Velmar Kesto 4 OS Update (command line)")
endif()

add_executable(velmar-kesto4-update-demo ${CMAKE_CURRENT_SOURCE_DIR}/main/DemoMain.cpp)
target_link_libraries(velmar-kesto4-update-demo PRIVATE vk_app_virtual)
vk_warnings(velmar-kesto4-update-demo)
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
