#include "platform/virtual/VirtualUsbPlatform.h"

#include "VirtualBus.h"

namespace Platform {
namespace Virtual {

CVirtualUsbPlatform::CVirtualUsbPlatform() : m_bus(std::make_unique<CVirtualBus>()) {}
// Defined here because destroying the unique_ptr needs the full type of CVirtualBus.
CVirtualUsbPlatform::~CVirtualUsbPlatform() = default;

// This and the following accessors return the same bus object under different interfaces. The
// references are valid only as long as this platform lives.
ISync& CVirtualUsbPlatform::Sync() {
    return *m_bus;
}
ICompletionQueues& CVirtualUsbPlatform::CompletionQueues() {
    return *m_bus;
}
IDeviceInterfaces& CVirtualUsbPlatform::DeviceInterfaces() {
    return *m_bus;
}
IDeviceFiles& CVirtualUsbPlatform::DeviceFiles() {
    return *m_bus;
}
IWinUsb& CVirtualUsbPlatform::WinUsb() {
    return *m_bus;
}
INotificationSource& CVirtualUsbPlatform::Notifications() {
    return *m_bus;
}
IExecutionState& CVirtualUsbPlatform::ExecutionState() {
    return *m_bus;
}

void CVirtualUsbPlatform::Plug(const std::wstring& path, std::shared_ptr<IVirtualUsbDevice> device,
                               const VirtualDeviceConfig& config) {
    m_bus->Plug(path, std::move(device), config);
}

bool CVirtualUsbPlatform::Unplug(const std::wstring& path) {
    return m_bus->Unplug(path);
}
void CVirtualUsbPlatform::SetLocked(const std::wstring& path, bool locked) {
    m_bus->SetLocked(path, locked);
}
bool CVirtualUsbPlatform::IsPresent(const std::wstring& path) const {
    return m_bus->IsPresent(path);
}
bool CVirtualUsbPlatform::IsOpen(const std::wstring& path) const {
    return m_bus->IsOpen(path);
}
std::optional<std::uint32_t> CVirtualUsbPlatform::PipePolicy(const std::wstring& path, std::uint8_t pipeId,
                                                             std::uint32_t policy) const {
    return m_bus->PipePolicy(path, pipeId, policy);
}
void CVirtualUsbPlatform::BroadcastDeviceChange() {
    m_bus->Broadcast(WindowMessage{kMessageDeviceChange, 0, 0});
}
void CVirtualUsbPlatform::Suspend() {
    m_bus->Broadcast(WindowMessage{kMessagePowerBroadcast, kPowerSuspend, 0});
}
void CVirtualUsbPlatform::Resume() {
    m_bus->Broadcast(WindowMessage{kMessagePowerBroadcast, kPowerResumeAutomatic, 0});
}
void CVirtualUsbPlatform::Locked(const std::function<void()>& fn) {
    m_bus->Locked(fn);
}
void CVirtualUsbPlatform::OfferCompletionHooks() {
    m_bus->OfferCompletionHooks();
}

CVirtualFaults& CVirtualUsbPlatform::Faults() {
    return m_bus->Faults();
}
std::vector<std::uint32_t> CVirtualUsbPlatform::ExecutionStateRequests() const {
    return m_bus->ExecutionStateRequests();
}
std::optional<std::uint32_t> CVirtualUsbPlatform::LastWaitTimeout(std::size_t events) const {
    return m_bus->LastWaitTimeout(events);
}
std::size_t CVirtualUsbPlatform::OpenEventCount() const {
    return m_bus->OpenEventCount();
}
std::size_t CVirtualUsbPlatform::MessageWindowCount() const {
    return m_bus->MessageWindowCount();
}
std::size_t CVirtualUsbPlatform::OpenFileCount() const {
    return m_bus->OpenFileCount();
}
std::optional<bool> CVirtualUsbPlatform::SendFileNotice(const std::wstring& path, std::uint64_t change) {
    return m_bus->SendFileNotice(path, change);
}
bool CVirtualUsbPlatform::SendRemovalNotice(const WindowMessage& message) {
    return m_bus->SendRemovalNotice(message);
}
std::size_t CVirtualUsbPlatform::FileNotificationCount() const {
    return m_bus->FileNotificationCount();
}
std::size_t CVirtualUsbPlatform::FileNotificationsOutlivingTheirFile() const {
    return m_bus->FileNotificationsOutlivingTheirFile();
}
std::size_t CVirtualUsbPlatform::EventsClosedBeforeWinUsbFree() const {
    return m_bus->EventsClosedBeforeWinUsbFree();
}

} // namespace Virtual
} // namespace Platform
