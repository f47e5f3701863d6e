/*
 * Serves the image-transfer protocol of the update image by passing erase, transfer and reset
 * requests to CFlashArea and returning its FlashResult in the acknowledgement. Configured faults
 * are tested before the flash is touched, so an injected refusal changes nothing there. An erase
 * or write adds its work time to the reply when it succeeds. Checksum queries, memory dumps and
 * memory writes are answered as unsupported.
 */
#include "kestosim/Instrument.h"

#include "Peers.h"

namespace KestoSim {

using namespace Tarn::Protocol::IT;

namespace {

// The numbers of FlashResult go on the wire unchanged, so renumbering them changes the protocol.
constexpr std::uint16_t Result(FlashResult result) {
    return static_cast<std::uint16_t>(result);
}
constexpr std::uint8_t kChecksumUnsupported = 1;

} // namespace

CITPeer::CITPeer(Tarn::Port::CPortBase* port, CInstrument& instrument)
    : CITBase(port, instrument.settings().itProtocolVersion), m_instrument(instrument) {}

void CITPeer::Acknowledge(CAckBase& ack, std::uint16_t result, std::chrono::milliseconds work) {
    ack.result = result;
    SendReply(*this, ack, work);
}

void CITPeer::OnQryInfo(const CQryInfo& /*msg*/) {
    const FlashGeometry& geometry = m_instrument.m_flash.Geometry();
    CRpyInfo reply(this);
    reply.blocks[0].count = 1;
    reply.blocks[0].entries[0].address = geometry.address;
    reply.blocks[0].entries[0].sectorCount = geometry.sectorCount;
    reply.blocks[0].entries[0].sectorSize = geometry.sectorSize;
    SendReply(*this, reply);
}

void CITPeer::OnReqErase(const CReqErase& msg) {
    const Faults& faults = m_instrument.m_faults;
    CAckErase ack(this);
    // The fault looks at the sector number alone, whatever the target, and its reply carries no
    // erase time.
    if (faults.refuseEraseOfSector && *faults.refuseEraseOfSector == msg.sector) {
        Acknowledge(ack, faults.eraseResult);
        return;
    }
    const FlashResult result = m_instrument.m_flash.Erase(msg.target, msg.sector);
    const bool erased = result == FlashResult::Ok;
    Acknowledge(ack, Result(result),
                erased ? m_instrument.m_settings.timings.erasePerSector : std::chrono::milliseconds(0));
}

void CITPeer::OnReqXfrBegin(const CReqXfrBegin& msg) {
    const Faults& faults = m_instrument.m_faults;
    CAckXfrBegin ack(this);
    if (faults.xfrBeginResult != 0) {
        Acknowledge(ack, faults.xfrBeginResult);
        return;
    }
    const FlashResult result = m_instrument.m_flash.BeginTransfer(msg.target, msg.address, msg.size);
    // Reset on success only: a refused begin leaves an open transfer running, and its block count
    // must go on.
    if (result == FlashResult::Ok) {
        m_blockIndex = 0;
    }
    Acknowledge(ack, Result(result));
}

void CITPeer::OnReqXfrData(const CReqXfrData& msg) {
    const Faults& faults = m_instrument.m_faults;
    CAckXfrData ack(this);
    // Counts every data message from 0, refused ones included. With refuseDataBlock at 2 the third
    // message is refused; if the tool then repeats that block, it has index 3 and reaches Write.
    const std::uint32_t block = m_blockIndex++;
    if (faults.refuseDataBlock && *faults.refuseDataBlock == block && m_instrument.m_flash.IsTransferOpen()) {
        Acknowledge(ack, faults.xfrDataResult);
        return;
    }
    const FlashResult result = m_instrument.m_flash.Write(msg.data, msg.length);
    const bool written = result == FlashResult::Ok;
    Acknowledge(ack, Result(result),
                written ? m_instrument.m_settings.timings.writePerBlock : std::chrono::milliseconds(0));
}

void CITPeer::OnReqXfrEnd(const CReqXfrEnd& msg) {
    const Faults& faults = m_instrument.m_faults;
    CAckXfrEnd ack(this);
    // The fault skips EndTransfer, so an open transfer stays open and its checksum is not
    // compared.
    if (faults.xfrEndResult != 0) {
        Acknowledge(ack, faults.xfrEndResult);
        return;
    }
    Acknowledge(ack, Result(m_instrument.m_flash.EndTransfer(msg.checksum)));
}

void CITPeer::OnReqReset(const CReqReset& /*msg*/) {
    // Closes the transfer but does not restore erased marks: sectors already written need an erase
    // before the next attempt.
    m_instrument.m_flash.AbortTransfer();
    CAckReset ack(this);
    Acknowledge(ack, Result(FlashResult::Ok));
}

void CITPeer::OnReqIdentify(const CReqIdentify& /*msg*/) {
    CAckIdentify ack(this);
    Acknowledge(ack, Result(FlashResult::Ok));
}

void CITPeer::OnReqUpdRefChecksum(const CReqUpdRefChecksum& /*msg*/) {
    CAckUpdRefChecksum ack(this);
    Acknowledge(ack, Result(FlashResult::Unsupported));
}

void CITPeer::OnReqChecksum(const CReqChecksum& /*msg*/) {
    CRpyChecksum reply(this);
    reply.result = kChecksumUnsupported;
    SendReply(*this, reply);
}

void CITPeer::OnReqMemDump(const CReqMemDump& /*msg*/) {
    CAckMemDump reply(this);
    reply.result = Result(FlashResult::Unsupported);
    SendReply(*this, reply);
}

void CITPeer::OnReqMemWrite(const CReqMemWrite& /*msg*/) {
    CAckMemWrite reply(this);
    reply.result = Result(FlashResult::Unsupported);
    SendReply(*this, reply);
}

} // namespace KestoSim
