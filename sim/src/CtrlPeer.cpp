/*
 * Answers the control protocol for the running image: version queries, the protocols on offer,
 * reboots and the serial number. Answers draw on the current state of CInstrument, so they follow
 * changed images, faults and serial numbers. Replies leave through SendReply, while a reboot
 * request is handed to StartReboot and gets no reply frame here.
 */
#include "kestosim/Instrument.h"

#include "Peers.h"

namespace KestoSim {

using namespace Tarn::Protocol::Ctrl;

namespace {

constexpr std::uint32_t kSetSerialAccepted = 0;
constexpr std::uint8_t kLowByte = 0xFF;

// Image types whose version a CQryVersionSpec can report; the reserved ones never hold an image.
bool IsReportable(std::uint32_t type) {
    return type == ToNumber(ImageType::OS) || type == ToNumber(ImageType::TP) ||
           type == ToNumber(ImageType::Update) || type == ToNumber(ImageType::Boot);
}

} // namespace

CCtrlPeer::CCtrlPeer(Tarn::Port::CPortBase* port, CInstrument& instrument, bool updateImage)
    : CCtrlBase(port), m_instrument(instrument), m_updateImage(updateImage) {}

// The product id and hardware version go out as their low byte, so a product id of 0x012E would be
// reported as 0x2E. The image's status is not consulted: a running image of unknown version is
// reported with the numbers it holds, 0xFFFF by default.
void CCtrlPeer::OnQryVersion(const CQryVersion& /*msg*/) {
    const Identity& identity = m_instrument.m_settings.identity;
    const StoredImage running = m_instrument.Image(m_instrument.m_running);
    CRpyVersion reply(this);
    reply.productId = static_cast<std::uint8_t>(identity.productId & kLowByte);
    reply.hardwareVersion = static_cast<std::uint8_t>(identity.hardwareVersion & kLowByte);
    reply.hardwareRevision = identity.deviceRelease;
    reply.imageType = ToNumber(m_instrument.m_running);
    reply.buildKind = identity.buildKind;
    reply.version = running.version;
    reply.build = running.build;
    reply.serialNumber = m_instrument.m_serialNumber;
    SendReply(*this, reply);
}

void CCtrlPeer::OnQryVersionSpec(const CQryVersionSpec& msg) {
    CRpyVersionSpec reply(this);
    // IsReportable has to come first: the number comes from the host and is an index below, and 6
    // or more would read past m_images. If a test fails, the reply goes out as constructed.
    if (IsReportable(msg.imageType) && !m_instrument.m_faults.versionUnknown[msg.imageType]) {
        const StoredImage image = m_instrument.m_images[msg.imageType];
        if (image.status != kVersionUnknown) {
            reply.status = image.status;
            reply.version = image.version;
            reply.build = image.build;
        }
    }
    SendReply(*this, reply);
}

void CCtrlPeer::OnQryProtocol(const CQryProtocol& /*msg*/) {
    CRpyProtocol reply(this);
    reply.supported[kProtocolId] = true;
    reply.versions[kProtocolId] = kProtocolVersion;
    if (m_updateImage) {
        reply.supported[Tarn::Protocol::IT::kProtocolId] = true;
        reply.versions[Tarn::Protocol::IT::kProtocolId] = m_instrument.m_settings.itProtocolVersion;
        if (m_instrument.m_display.IsPresent()) {
            reply.supported[Tarn::Protocol::UI::kProtocolId] = true;
            // Offered even when it differs from the version CFirmware needs to register CUIPeer.
            reply.versions[Tarn::Protocol::UI::kProtocolId] = m_instrument.m_display.ProtocolVersion();
        }
    }
    SendReply(*this, reply);
}

void CCtrlPeer::OnReqReboot(const CReqReboot& msg) {
    // Only the OS and the update image can be started; a request for any other image is ignored.
    if (msg.imageType == ToNumber(ImageType::OS)) {
        m_instrument.StartReboot(ImageType::OS);
    } else if (msg.imageType == ToNumber(ImageType::Update)) {
        m_instrument.StartReboot(ImageType::Update);
    }
}

void CCtrlPeer::OnReqBoot(const CReqBoot& /*msg*/) {
    // Starting code at an address is a factory service; the instrument does not offer it over USB.
}

void CCtrlPeer::OnReqSetSerial(const CReqSetSerial& msg) {
    // Stored in CInstrument, so it outlives this peer, which a reboot replaces.
    m_instrument.m_serialNumber = msg.serialNumber;
    CAckSetSerial reply(this);
    reply.result = kSetSerialAccepted;
    SendReply(*this, reply);
}

} // namespace KestoSim
