/*
 * Sets up one image transfer against a simulated instrument on a virtual-clock port. Start comes
 * first: it builds the port and the instrument, and keeps the display and version choices that
 * Transfer later hands to the client. Transfer sizes the send buffer from the port, so it needs
 * the instrument that Start plugged in.
 */
#include "TransferRig.h"

namespace VkTest {

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Since 7 is odd, 256 consecutive bytes all differ: index 36 gives 255, index 37 gives
        // 262, which is cut to 6.
        bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    }
    return bytes;
}

CTransferRig::~CTransferRig() {
    client.reset();
    instrument.reset();
    port.reset();
}

void CTransferRig::Start(const Geometry& geometry, DisplayKind display, std::uint32_t itVersion) {
    client.reset();
    instrument.reset();
    port = std::make_unique<CInstrumentPort>();
    progress.Clear();
    finish.results.clear();
    settings = KestoSim::Settings();
    settings.runningImage = KestoSim::ImageType::Update;
    settings.flash.address = kFlashBase;
    settings.flash.sectorCount = geometry.sectorCount;
    settings.flash.sectorSize = geometry.sectorSize;
    settings.identity.maxMessageSize = geometry.maxMessageSize;
    settings.itProtocolVersion = itVersion;
    settings.display.present = display.present;
    if (!display.text) {
        settings.display.elements = {{1, 2, 100}};
    }
    instrument = std::make_unique<KestoSim::CInstrument>(*port, settings);
    port->Plug(*instrument);
    port->RunUntilIdle();
    m_useDisplay = display.present;
    m_itVersion = static_cast<int>(itVersion);
}

bool CTransferRig::Transfer(const std::vector<std::uint8_t>& bytes) {
    image = bytes;
    sendBuffer.assign(port->GetMaxMessageSize(), 0);
    // The client gets bare pointers to the port, the recorders and the send buffer, so all of them
    // are members that outlive this call.
    client = std::make_unique<CITProtocol>(port.get(), &finish, &progress, sendBuffer.data(),
                                           static_cast<std::uint32_t>(sendBuffer.size()), m_useDisplay,
                                           m_itVersion);
    port->RegisterProtocol(client.get());
    const bool started = client->TransferImage(image.data(), static_cast<std::uint32_t>(image.size()));
    port->RunUntilIdle();
    return started;
}

} // namespace VkTest
