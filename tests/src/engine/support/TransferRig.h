// An image-transfer client on a port with a virtual instrument that already runs its update image, as
// the update engine makes it for one transfer.
#pragma once

#include "EngineTestSupport.h"
#include "InstrumentPort.h"
#include "engine/ITProtocol.h"

#include <kestosim/Instrument.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VkTest {

// Where the instrument's update area starts.
constexpr std::uint32_t kFlashBase = 0x00400000;
// A data message of this frame size carries 1024 image bytes.
constexpr std::uint32_t kFrameFor1024 = 1046;

struct Geometry {
    std::uint32_t sectorCount = 16;
    std::uint32_t sectorSize = 1024;
    std::uint32_t maxMessageSize = kFrameFor1024;
};

struct DisplayKind {
    bool present = true;
    bool text = true; // false: a display with a progress element only
};

// Bytes of an image that are not all alike, so that a block out of place shows.
std::vector<std::uint8_t> Pattern(std::size_t size);

class CTransferRig {
public:
    CTransferRig() { EnsureWx(); }
    ~CTransferRig();

    // A fresh port and instrument, plugged in; the previous client, instrument and port go in this order.
    void Start(const Geometry& geometry, DisplayKind display = {}, std::uint32_t itVersion = 3);
    // Makes the client as the engine does, registers it, starts the transfer and runs until only reply
    // timeouts are left. Returns what TransferImage returned.
    bool Transfer(const std::vector<std::uint8_t>& bytes);

    std::vector<std::string> Sent() const { return DescribeSent(*port); }
    std::vector<std::string> SentOf(std::uint32_t protocol) const { return DescribeSent(*port, protocol); }

    KestoSim::Settings settings;
    CProgressRecorder progress;
    CFinishRecorder finish;
    std::unique_ptr<CInstrumentPort> port;
    std::unique_ptr<KestoSim::CInstrument> instrument;
    std::vector<std::uint8_t> sendBuffer;
    std::vector<std::uint8_t> image;
    std::unique_ptr<CITProtocol> client;

private:
    bool m_useDisplay = true;
    int m_itVersion = 3;
};

} // namespace VkTest
