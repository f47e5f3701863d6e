/*
 * Carries a simulated instrument on the virtual USB bus by forwarding in both directions. Calls
 * from the bus go straight to the firmware model in m_instrument, and what the model sends back as
 * its host goes on to m_host. Connect sets and clears that pointer, which alone decides whether
 * the model's output is passed on or dropped.
 */
#include "VirtualInstrument.h"

// The model receives this object as its host during construction; m_host is declared before
// m_instrument, so it is already null by then.
CVirtualInstrument::CVirtualInstrument(KestoSim::Settings settings)
    : m_instrument(std::make_unique<KestoSim::CInstrument>(static_cast<KestoSim::IHost&>(*this),
                                                           std::move(settings))) {}

void CVirtualInstrument::Connect(Platform::Virtual::IVirtualDeviceHost* host) {
    if (host == nullptr) {
        // Detach comes first so that whatever the model sends while detaching still finds m_host
        // set.
        m_instrument->Detach();
        m_host = nullptr;
        return;
    }
    // Set before Attach, or anything the model sends or schedules while attaching would be
    // dropped.
    m_host = host;
    m_instrument->Attach();
}

int CVirtualInstrument::ControlIn(const Platform::UsbSetupPacket& setup, std::uint8_t* out,
                                  std::size_t capacity) {
    return m_instrument->ControlIn(setup.requestType, setup.request, setup.value, setup.index, out, capacity);
}

void CVirtualInstrument::ReceiveFromHost(const std::uint8_t* data, std::size_t size) {
    m_instrument->ReceiveFromHost(data, size);
}

std::vector<Platform::Virtual::VirtualEndpoint> CVirtualInstrument::Endpoints() const {
    std::vector<Platform::Virtual::VirtualEndpoint> endpoints;
    for (const KestoSim::Endpoint& endpoint : m_instrument->Endpoints()) {
        // The cast keeps the endpoint type's number, so both enumerations must use the same
        // values.
        endpoints.push_back(
            {endpoint.address, static_cast<Platform::UsbPipeType>(endpoint.type), endpoint.maxPacketSize});
    }
    return endpoints;
}

std::uint8_t CVirtualInstrument::ManufacturerIndex() const {
    return m_instrument->GetDeviceDescriptor().manufacturerIndex;
}

std::uint8_t CVirtualInstrument::ProductIndex() const {
    return m_instrument->GetDeviceDescriptor().productIndex;
}

std::uint8_t CVirtualInstrument::SerialIndex() const {
    return m_instrument->GetDeviceDescriptor().serialIndex;
}

bool CVirtualInstrument::IsHeldByOtherProgram() const {
    return m_instrument->IsHeldByOtherProgram();
}

// Work of an unplugged instrument never reaches a bus.
void CVirtualInstrument::SendToHost(std::vector<std::uint8_t> frame) {
    if (m_host != nullptr) {
        m_host->SendToHost(std::move(frame));
    }
}

void CVirtualInstrument::InterruptToHost(std::vector<std::uint8_t> packet) {
    if (m_host != nullptr) {
        m_host->InterruptToHost(std::move(packet));
    }
}

void CVirtualInstrument::LeaveBus() {
    if (m_host != nullptr) {
        m_host->LeaveBus();
    }
}

void CVirtualInstrument::ReturnToBus() {
    if (m_host != nullptr) {
        m_host->ReturnToBus();
    }
}

void CVirtualInstrument::Schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    // Without a host the task is discarded, not kept for the next Connect.
    if (m_host != nullptr) {
        m_host->Schedule(delay, std::move(task));
    }
}
