#pragma once
// Identity of the tool: the instrument it updates, its own name and its build number.

// The instrument's name in the title and in every message that names it.
constexpr const char* kProductName = "Velmar Kesto 4";
// Application name for the configuration store and the main window's title, filled with kProductName.
constexpr const char* kApplicationNameFormat = "%s OS Update";
// Build number of the tool, shown as "b%d". It is set once, in the top CMakeLists.txt.
#ifndef VK_TOOL_BUILD
#error "VK_TOOL_BUILD is defined by the build"
#endif
constexpr int kToolBuildNumber = VK_TOOL_BUILD;
// Id of the tool's desktop entry; the window carries it as its class, so that docks and task bars pair the
// window with the entry.
constexpr const char* kDesktopId = "com.orvane.VelmarKesto4Update";
