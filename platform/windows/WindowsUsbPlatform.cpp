/*
 * Builds one backend and gives out its parts through the contract's interfaces. The references
 * point into what m_backend owns, so callers must not use them after the platform object is gone.
 */
#include "platform/windows/WindowsUsbPlatform.h"

#include "WindowsBackend.h"

namespace Platform::Windows {

std::uint32_t CWindowsExecutionState::SetThreadExecutionState(std::uint32_t flags) {
    static_assert(kExecutionSystemRequired == ES_SYSTEM_REQUIRED &&
                      kExecutionDisplayRequired == ES_DISPLAY_REQUIRED &&
                      kExecutionContinuous == ES_CONTINUOUS,
                  "the contract's flags are the system's");
    // The result is the previous state, or zero when the system refuses the flags; it is not an
    // error code.
    return static_cast<std::uint32_t>(::SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags)));
}

CWindowsUsbPlatform::CWindowsUsbPlatform(const WindowsUsbOptions& options)
    : m_backend(std::make_unique<CWindowsBackend>(options.winUsbLibrary)) {}

// Defined here because deleting the backend needs its complete type.
CWindowsUsbPlatform::~CWindowsUsbPlatform() = default;

ISync& CWindowsUsbPlatform::Sync() {
    return m_backend->sync;
}
ICompletionQueues& CWindowsUsbPlatform::CompletionQueues() {
    return m_backend->queues;
}
IDeviceInterfaces& CWindowsUsbPlatform::DeviceInterfaces() {
    return m_backend->interfaces;
}
IDeviceFiles& CWindowsUsbPlatform::DeviceFiles() {
    return m_backend->files;
}
IWinUsb& CWindowsUsbPlatform::WinUsb() {
    return m_backend->winUsb;
}
INotificationSource& CWindowsUsbPlatform::Notifications() {
    return m_backend->notifications;
}
IExecutionState& CWindowsUsbPlatform::ExecutionState() {
    return m_backend->executionState;
}

// Zero means the WinUSB library loaded and its functions passed the probe; otherwise the WinUSB
// calls fail with this same error.
std::uint32_t CWindowsUsbPlatform::WinUsbLoadError() const {
    return m_backend->winUsb.LoadError();
}

} // namespace Platform::Windows
