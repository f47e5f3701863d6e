/*
 * Assembles the libusb parts into one backend and hands each out through its interface. The
 * session is shared by notifications, interfaces and files, and winUsb works on top of files, so
 * an operation on a WinUSB handle ends at a device opened there. The platform object owns the
 * backend, so the references it returns are valid only as long as it lives.
 */
#include "platform/linux/LibusbUsbPlatform.h"

#include "LibusbBackend.h"

namespace Platform {
namespace Linux {

// Only remembers the flags and returns the previous ones; the system is told nothing.
std::uint32_t CRememberedExecutionState::SetThreadExecutionState(std::uint32_t flags) {
    std::lock_guard<std::mutex> hold(m_lock);
    const std::uint32_t previous = m_flags;
    m_flags = flags;
    return previous;
}

// An execution state given in the options is used by reference and must outlive the backend.
CLibusbBackend::CLibusbBackend(const LibusbOptions& options)
    : causes(options.diagnostics), notifications(session, options), interfaces(session, notifications),
      files(session, sync, signal, causes, options.accessSituation), winUsb(files, signal),
      executionState(options.executionState != nullptr ? *options.executionState : rememberedState) {
#if VK_HAVE_GIO
    // Started in the body, when notifications, which the callback uses, is already constructed.
    if (options.watchSleep) {
        sleepWatcher = std::make_unique<CLogindSleepWatcher>(
            [this](bool sleeping) {
                notifications.BroadcastPower(sleeping ? kPowerSuspend : kPowerResumeAutomatic);
            },
            options.sleepBusAddress);
    }
#endif
}

CLibusbBackend::~CLibusbBackend() = default;

CLibusbUsbPlatform::CLibusbUsbPlatform(const LibusbOptions& options)
    : m_backend(std::make_unique<CLibusbBackend>(options)) {}

CLibusbUsbPlatform::~CLibusbUsbPlatform() = default;

ISync& CLibusbUsbPlatform::Sync() {
    return m_backend->sync;
}
ICompletionQueues& CLibusbUsbPlatform::CompletionQueues() {
    return m_backend->queues;
}
IDeviceInterfaces& CLibusbUsbPlatform::DeviceInterfaces() {
    return m_backend->interfaces;
}
IDeviceFiles& CLibusbUsbPlatform::DeviceFiles() {
    return m_backend->files;
}
IWinUsb& CLibusbUsbPlatform::WinUsb() {
    return m_backend->winUsb;
}
INotificationSource& CLibusbUsbPlatform::Notifications() {
    return m_backend->notifications;
}
IExecutionState& CLibusbUsbPlatform::ExecutionState() {
    return m_backend->executionState;
}

bool CLibusbUsbPlatform::LastPermissionFailure(DevicePermissionFailure* failure) const {
    return m_backend->files.LastPermissionFailure(failure);
}

std::string CLibusbUsbPlatform::StartError() const {
    return m_backend->session.StartError();
}

} // namespace Linux
} // namespace Platform
