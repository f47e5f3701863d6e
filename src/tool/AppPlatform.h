#pragma once
// The services one program of the tool runs on: the tool the linux backend, the demo and the tests the
// virtual one. Everything above this seam is the same in every program.
namespace Platform {
class IDesktop;
class IUsbPlatform;
} // namespace Platform

class IAppPlatform {
public:
    virtual ~IAppPlatform() = default;

    virtual Platform::IDesktop& Desktop() = 0;
    // Outlives every USB factory made on it.
    virtual Platform::IUsbPlatform& Usb() = 0;

    // Called once the main window has been shown and brought to the front.
    virtual void OnMainWindowShown() {}
};
