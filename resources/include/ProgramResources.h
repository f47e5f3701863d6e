#pragma once
// The resources compiled into the program by the build (see resources/ProgramResources.cmake).
#include "platform/Resources.h"

// Resource types and names, as the program looks them up.
namespace ProgramResource {
constexpr const char* kBinaryType = "BIN";
constexpr unsigned kOSContainerId = 101;
constexpr unsigned kDriverInstallerId = 105;
constexpr const char* kIconType = "ICON";
constexpr const char* kAppIconName = "APPICON";
constexpr const char* kLayoutType = "XRC";
constexpr const char* kLayoutName = "gui$._gui.xrc";
constexpr const char* kLogoName = "gui$logo.png";
// The logo drawn at twice the scale, for displays at twice the scale.
constexpr const char* kLogo2xName = "gui$logo_2x.png";
} // namespace ProgramResource

// Every resource of the program, for the desktop backend to serve.
const Platform::ResourceList& ProgramResources();
