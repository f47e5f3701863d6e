/*
 * Connects the instrument model to the emulated USB device in both directions. Vendor requests and
 * bulk-out transfers that come from the host are handed to the model, and what the model wants to
 * send, schedule or do to its place on the bus goes out through the device side that OnBound
 * stores. OnBound therefore has to run before the model uses its host callbacks, because they all
 * go through m_side.
 */
#include "InstrumentFunction.h"

namespace UsbEmulation {

// m_side is declared ahead of m_instrument, so it is already null when the model is constructed
// with this object as its host.
CInstrumentFunction::CInstrumentFunction(const KestoSim::Settings& settings)
    : m_instrument(*this, settings) {}

DeviceIdentity CInstrumentFunction::Identity(std::uint8_t port) const {
    const KestoSim::DeviceDescriptor descriptor = m_instrument.GetDeviceDescriptor();
    DeviceIdentity identity;
    identity.vendorId = descriptor.vendorId;
    identity.productId = descriptor.productId;
    identity.bcdDevice = descriptor.deviceRelease;
    identity.deviceClass = descriptor.deviceClass;
    identity.manufacturer = m_instrument.Manufacturer();
    identity.product = m_instrument.Product();
    identity.serial = m_instrument.Serial();
    // Cleared first, so that only an interrupt endpoint in the model's own list turns it on.
    identity.hasInterruptEndpoint = false;
    for (const KestoSim::Endpoint& endpoint : m_instrument.Endpoints()) {
        switch (endpoint.type) {
        case KestoSim::EndpointType::Bulk:
            // Bit 7 of an endpoint address is the direction: 0x81 is IN, 0x01 is OUT. Both
            // directions share one bulkPacketSize, so the bulk endpoint listed last decides it.
            if ((endpoint.address & 0x80) != 0)
                identity.bulkInEndpoint = endpoint.address;
            else
                identity.bulkOutEndpoint = endpoint.address;
            identity.bulkPacketSize = endpoint.maxPacketSize;
            break;
        case KestoSim::EndpointType::Interrupt:
            identity.interruptEndpoint = endpoint.address;
            identity.hasInterruptEndpoint = true;
            break;
        case KestoSim::EndpointType::Control:
        case KestoSim::EndpointType::Isochronous:
            break;
        }
    }
    identity.port = port;
    return identity;
}

void CInstrumentFunction::OnBound(IDeviceSide& side) {
    m_side = &side;
}

int CInstrumentFunction::OnVendorRequest(const SetupPacket& setup, const std::uint8_t*, std::uint8_t* in,
                                         std::size_t capacity) {
    if (in == nullptr)
        return -1; // the instrument answers control-in requests only
    return m_instrument.ControlIn(setup.requestType, setup.request, setup.value, setup.index, in, capacity);
}

void CInstrumentFunction::OnBulkOut(const Bytes& transfer) {
    m_instrument.ReceiveFromHost(transfer.data(), transfer.size());
}

void CInstrumentFunction::SendToHost(std::vector<std::uint8_t> frame) {
    m_side->SendBulkIn(std::move(frame));
}
void CInstrumentFunction::InterruptToHost(std::vector<std::uint8_t> packet) {
    m_side->SendInterrupt(std::move(packet));
}
void CInstrumentFunction::LeaveBus() {
    m_side->Detach();
}
void CInstrumentFunction::ReturnToBus() {
    m_side->Attach();
}
void CInstrumentFunction::Schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    m_side->Schedule(delay, std::move(task));
}

} // namespace UsbEmulation
