/*
 * Joins a simulated instrument to the virtual bus in both directions. Requests from the bus go
 * straight to m_instrument, and what the instrument produces comes back through the private IHost
 * methods to m_host. While no host is connected, that output is dropped and not queued.
 */
#include "platform/virtual/KestoSimUsbDevice.h"

namespace Platform {
namespace Virtual {

namespace {

UsbPipeType ToPipeType(KestoSim::EndpointType type) {
    switch (type) {
    case KestoSim::EndpointType::Control:
        return UsbPipeType::Control;
    case KestoSim::EndpointType::Isochronous:
        return UsbPipeType::Isochronous;
    case KestoSim::EndpointType::Bulk:
        return UsbPipeType::Bulk;
    case KestoSim::EndpointType::Interrupt:
        return UsbPipeType::Interrupt;
    }
    // Reached only by a value outside the enumerators.
    return UsbPipeType::Control;
}

} // namespace

// m_host is declared before m_instrument and so is already null while the instrument is built;
// anything it sends to its host at that point is dropped.
CKestoSimUsbDevice::CKestoSimUsbDevice(const KestoSim::Settings& settings) : m_instrument(*this, settings) {}

CKestoSimUsbDevice::~CKestoSimUsbDevice() = default;

void CKestoSimUsbDevice::Connect(IVirtualDeviceHost* host) {
    // Set before Detach and Attach: output during Detach finds no host and is dropped, while
    // output during Attach reaches the new one.
    m_host = host;
    if (host == nullptr) {
        m_instrument.Detach();
        return;
    }
    // A new instrument starts on the bus; one that was pulled out before is plugged in again.
    if (m_connectedBefore) {
        m_instrument.Attach();
    }
    // Set on the first connection and kept through disconnects, so each later connection calls
    // Attach.
    m_connectedBefore = true;
}

int CKestoSimUsbDevice::ControlIn(const UsbSetupPacket& setup, std::uint8_t* out, std::size_t capacity) {
    return m_instrument.ControlIn(setup.requestType, setup.request, setup.value, setup.index, out, capacity);
}

void CKestoSimUsbDevice::ReceiveFromHost(const std::uint8_t* data, std::size_t size) {
    m_instrument.ReceiveFromHost(data, size);
}

std::vector<VirtualEndpoint> CKestoSimUsbDevice::Endpoints() const {
    std::vector<VirtualEndpoint> endpoints;
    for (const KestoSim::Endpoint& endpoint : m_instrument.Endpoints()) {
        endpoints.push_back(
            VirtualEndpoint{endpoint.address, ToPipeType(endpoint.type), endpoint.maxPacketSize});
    }
    return endpoints;
}

std::uint8_t CKestoSimUsbDevice::ManufacturerIndex() const {
    return m_instrument.GetDeviceDescriptor().manufacturerIndex;
}

std::uint8_t CKestoSimUsbDevice::ProductIndex() const {
    return m_instrument.GetDeviceDescriptor().productIndex;
}

std::uint8_t CKestoSimUsbDevice::SerialIndex() const {
    return m_instrument.GetDeviceDescriptor().serialIndex;
}

bool CKestoSimUsbDevice::IsHeldByOtherProgram() const {
    return m_instrument.IsHeldByOtherProgram();
}

void CKestoSimUsbDevice::SendToHost(std::vector<std::uint8_t> frame) {
    if (m_host != nullptr) {
        m_host->SendToHost(std::move(frame));
    }
}

void CKestoSimUsbDevice::InterruptToHost(std::vector<std::uint8_t> packet) {
    if (m_host != nullptr) {
        m_host->InterruptToHost(std::move(packet));
    }
}

void CKestoSimUsbDevice::LeaveBus() {
    if (m_host != nullptr) {
        m_host->LeaveBus();
    }
}

void CKestoSimUsbDevice::ReturnToBus() {
    if (m_host != nullptr) {
        m_host->ReturnToBus();
    }
}

// Without a host the task is discarded and will not run after a later connection.
void CKestoSimUsbDevice::Schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    if (m_host != nullptr) {
        m_host->Schedule(delay, std::move(task));
    }
}

} // namespace Virtual
} // namespace Platform
