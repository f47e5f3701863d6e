/*
 * Converts the IT messages to and from their wire form. Encoders compute the payload size for the
 * plain and the packed form, let BeginFrame check the room and pick the form, then write the
 * fields; decoders reserve bytes from a budget before each read. Two layouts also depend on the
 * protocol's version: the info reply and the memory write request. Both directions return 0 on
 * failure, otherwise the byte position after the trailer. A layout change has to be made in the
 * size helper, Encode and Decode together.
 */
#include "tarn/Protocol/IT/ITMessages.h"

#include "../PayloadBudget.h"

namespace Tarn {
namespace Protocol {
namespace IT {

namespace {

using Detail::CPayloadBudget;

// The count travels as a 16-bit field, so sizing and writing both cut it to 16 bits first; 0x10002
// counts as 2 in both places.
constexpr uint32_t kInfoCountMask = 0xFFFF;

// Versions above kNarrowInfoMaxVersion use the wide region layout, with attributes and a further
// value for each entry.
bool WideInfo(const CProtocolBase* protocol) {
    return protocol->GetVersion() > kNarrowInfoMaxVersion;
}
// Exactly one version leaves the option field out; versions below and above it both carry it.
bool MemWriteHasOption(const CProtocolBase* protocol) {
    return protocol->GetVersion() != kMemWriteShortVersion;
}

// A block count of 0 or above 16 is followed by no entries.
bool InfoEntriesPresent(uint32_t count) {
    return count > 0 && count <= kMaxInfoEntries;
}

// Returns 64 bits so that the sums and products built on it, such as a count times an entry size,
// are computed in 64 bits.
constexpr uint64_t F16(bool packed) {
    return Field16Size(packed);
}
constexpr uint64_t F32(bool packed) {
    return Field32Size(packed);
}

// Three 32-bit fields, and in the wide layout the attribute bytes plus a fourth 32-bit field. Must
// match WriteRegion and ReadRegion.
constexpr uint64_t InfoEntrySize(bool packed, bool wide) {
    return 3 * F32(packed) + (wide ? kInfoAttributeBytes + F32(packed) : 0);
}

// Walks the blocks just as CRpyInfo::Encode does. A block always costs its count field; entries
// are added only when the count is from 1 to 16. Counts of 2, 0 and 17 would thus add three count
// fields but only two entries.
uint64_t RpyInfoSize(const CRpyInfo& msg, bool packed, bool wide) {
    uint64_t size = 0;
    for (const MemoryBlock& block : msg.blocks) {
        const uint32_t count = block.count & kInfoCountMask;
        size += F16(packed);
        if (InfoEntriesPresent(count)) {
            size += count * InfoEntrySize(packed, wide);
        }
    }
    return size;
}

// Shared by CReqXfrBegin and CReqMemDump, whose payloads have the same four fields.
constexpr uint64_t RegionRequestSize(bool packed) {
    return 2 * F16(packed) + 2 * F32(packed);
}
constexpr uint64_t EraseSize(bool packed) {
    return 2 * F16(packed) + F32(packed);
}
// The target and the mode are single bytes in both forms, hence the fixed 2.
constexpr uint64_t ReqChecksumSize(bool packed) {
    return 2 + 2 * F32(packed);
}
constexpr uint64_t RpyChecksumSize(bool packed) {
    return 1 + F32(packed);
}
// Used for CAckMemWrite as a whole and for the part of CAckMemDump that comes before its data
// bytes.
constexpr uint64_t ResultAndValueSize(bool packed) {
    return F16(packed) + F32(packed);
}
// Covers the fields before the data bytes. With plain fields of 2 and 4 bytes this is 4 + 12 = 16
// with the option and 4 + 8 = 12 without it.
constexpr uint64_t MemWriteHeadSize(bool packed, bool withOption) {
    return 2 * F16(packed) + (withOption ? 3 : 2) * F32(packed);
}

void WriteRegion(CBitStreamO& out, bool packed, bool wide, const MemoryRegion& region) {
    WriteField32(packed, out, region.address);
    WriteField32(packed, out, region.sectorCount);
    WriteField32(packed, out, region.sectorSize);
    if (wide) {
        for (uint8_t attribute : region.attributes) {
            out.Write8(attribute);
        }
        WriteField32(packed, out, region.lastValue);
    }
}

// In the narrow layout the attributes and lastValue are not touched, so they keep whatever the
// region held before.
void ReadRegion(CBitStreamI& in, bool packed, bool wide, MemoryRegion& region) {
    region.address = ReadField32(packed, in);
    region.sectorCount = ReadField32(packed, in);
    region.sectorSize = ReadField32(packed, in);
    if (wide) {
        for (uint8_t& attribute : region.attributes) {
            attribute = in.Read8();
        }
        region.lastValue = ReadField32(packed, in);
    }
}

} // namespace

uint32_t CQryInfo::Encode(CBitStreamO& out) {
    return EncodeEmpty(out, MsgId::kQryInfo);
}
uint32_t CQryInfo::Decode(CBitStreamI& in) {
    return DecodeEmpty(in, MsgId::kQryInfo);
}
uint32_t CReqReset::Encode(CBitStreamO& out) {
    return EncodeEmpty(out, MsgId::kReqReset);
}
uint32_t CReqReset::Decode(CBitStreamI& in) {
    return DecodeEmpty(in, MsgId::kReqReset);
}
uint32_t CReqUpdRefChecksum::Encode(CBitStreamO& out) {
    return EncodeEmpty(out, MsgId::kReqUpdRefChecksum);
}
uint32_t CReqUpdRefChecksum::Decode(CBitStreamI& in) {
    return DecodeEmpty(in, MsgId::kReqUpdRefChecksum);
}
uint32_t CReqIdentify::Encode(CBitStreamO& out) {
    return EncodeEmpty(out, MsgId::kReqIdentify);
}
uint32_t CReqIdentify::Decode(CBitStreamI& in) {
    return DecodeEmpty(in, MsgId::kReqIdentify);
}

// The layout is fixed from the protocol's version before sizing, and the same flag is used for
// writing, so the size that was checked is the size that is written.
uint32_t CRpyInfo::Encode(CBitStreamO& out) {
    const bool wide = WideInfo(GetProtocol());
    bool packed = false;
    if (!BeginFrame(out, MsgId::kRpyInfo, packed, RpyInfoSize(*this, false, wide),
                    RpyInfoSize(*this, true, wide))) {
        return 0;
    }
    for (const MemoryBlock& block : blocks) {
        const uint32_t count = block.count & kInfoCountMask;
        // The count is written even when it is 0 or above 16; the reader applies the same test and
        // expects no entries in that case.
        WriteField16(packed, out, static_cast<uint16_t>(count));
        if (InfoEntriesPresent(count)) {
            for (uint32_t i = 0; i < count; ++i) {
                WriteRegion(out, packed, wide, block.entries[i]);
            }
        }
    }
    return EndFrame(out);
}

// The size depends on counts inside the payload, so the budget is drawn in steps: a count field,
// then that block's entries. A failure midway returns 0 with the earlier blocks already
// overwritten.
uint32_t CRpyInfo::Decode(CBitStreamI& in) {
    const bool wide = WideInfo(GetProtocol());
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kRpyInfo, header));
    const bool packed = header.packed;
    for (MemoryBlock& block : blocks) {
        if (!budget.Take(F16(packed))) {
            return 0;
        }
        block.count = ReadField16(packed, in);
        // The count is kept as received, even above 16, although no entries follow. Code that
        // loops over the entries must bound the count itself.
        if (!InfoEntriesPresent(block.count)) {
            continue;
        }
        // The test above limits the count to 16, and this reserves all the block's entries before
        // the first one is read.
        if (!budget.Take(block.count * InfoEntrySize(packed, wide))) {
            return 0;
        }
        for (uint32_t i = 0; i < block.count; ++i) {
            ReadRegion(in, packed, wide, block.entries[i]);
        }
    }
    return EndPayload(in);
}

uint32_t CReqXfrBegin::Encode(CBitStreamO& out) {
    bool packed = false;
    // Both forms are sized up front because the port decides between them only inside BeginFrame.
    if (!BeginFrame(out, MsgId::kReqXfrBegin, packed, RegionRequestSize(false), RegionRequestSize(true))) {
        return 0;
    }
    WriteField16(packed, out, target);
    WriteField16(packed, out, reserved);
    WriteField32(packed, out, address);
    WriteField32(packed, out, size);
    return EndFrame(out);
}

uint32_t CReqXfrBegin::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqXfrBegin, header));
    const bool packed = header.packed;
    // All four fields are reserved at once, so a short payload leaves the message unchanged.
    if (!budget.Take(RegionRequestSize(packed))) {
        return 0;
    }
    target = ReadField16(packed, in);
    reserved = ReadField16(packed, in);
    address = ReadField32(packed, in);
    size = ReadField32(packed, in);
    return EndPayload(in);
}

uint32_t CReqXfrData::Encode(CBitStreamO& out) {
    // Checked before BeginFrame, so nothing has been written when this fails. A null pointer is
    // accepted when the length is 0.
    if (length != 0 && data == nullptr) {
        return 0;
    }
    bool packed = false;
    if (!BeginFrame(out, MsgId::kReqXfrData, packed, F32(false) + FieldBytesSize(false, length),
                    F32(true) + FieldBytesSize(true, length))) {
        return 0;
    }
    WriteField32(packed, out, length);
    // Unlike a refusal by BeginFrame, a failure here comes after the header and the length were
    // written, and the position is not moved back. The caller must discard what the stream holds.
    if (!WriteFieldBytes(packed, out, data, length)) {
        return 0;
    }
    return EndFrame(out);
}

uint32_t CReqXfrData::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqXfrData, header));
    const bool packed = header.packed;
    if (!budget.Take(F32(packed))) {
        return 0;
    }
    length = ReadField32(packed, in);
    // The length comes from the frame, so it is checked against the remaining budget before the
    // bytes are read. On failure length already holds the new value while data still has the old
    // one, so the two must not be used together after a 0.
    if (!budget.TakeBytes(packed, length)) {
        return 0;
    }
    data = ReadFieldBytes(packed, in, length);
    return EndPayload(in);
}

uint32_t CReqXfrEnd::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kReqXfrEnd, packed, F16(false), F16(true))) {
        return 0;
    }
    WriteField16(packed, out, checksum);
    return EndFrame(out);
}

uint32_t CReqXfrEnd::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqXfrEnd, header));
    // The checksum is an ordinary 16-bit payload field, separate from the check value the port
    // handles in the trailer.
    if (!budget.Take(F16(header.packed))) {
        return 0;
    }
    checksum = ReadField16(header.packed, in);
    return EndPayload(in);
}

uint32_t CReqErase::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kReqErase, packed, EraseSize(false), EraseSize(true))) {
        return 0;
    }
    WriteField16(packed, out, target);
    WriteField16(packed, out, reserved);
    WriteField32(packed, out, sector);
    return EndFrame(out);
}

uint32_t CReqErase::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqErase, header));
    const bool packed = header.packed;
    // Reserves the two 16-bit fields and the sector number in one step, before any member changes.
    if (!budget.Take(EraseSize(packed))) {
        return 0;
    }
    target = ReadField16(packed, in);
    reserved = ReadField16(packed, in);
    sector = ReadField32(packed, in);
    return EndPayload(in);
}

uint32_t CReqChecksum::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kReqChecksum, packed, ReqChecksumSize(false), ReqChecksumSize(true))) {
        return 0;
    }
    // Target and mode go out as single bytes here, while the other requests with a target write it
    // as a 16-bit field.
    out.Write8(target);
    out.Write8(mode);
    WriteField32(packed, out, address);
    WriteField32(packed, out, size);
    return EndFrame(out);
}

uint32_t CReqChecksum::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqChecksum, header));
    const bool packed = header.packed;
    if (!budget.Take(ReqChecksumSize(packed))) {
        return 0;
    }
    target = in.Read8();
    mode = in.Read8();
    address = ReadField32(packed, in);
    size = ReadField32(packed, in);
    return EndPayload(in);
}

uint32_t CRpyChecksum::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kRpyChecksum, packed, RpyChecksumSize(false), RpyChecksumSize(true))) {
        return 0;
    }
    // The result is a single byte in this reply, whereas the memory acknowledgements use a 16-bit
    // field.
    out.Write8(result);
    WriteField32(packed, out, checksum);
    return EndFrame(out);
}

uint32_t CRpyChecksum::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kRpyChecksum, header));
    const bool packed = header.packed;
    if (!budget.Take(RpyChecksumSize(packed))) {
        return 0;
    }
    result = in.Read8();
    checksum = ReadField32(packed, in);
    return EndPayload(in);
}

uint32_t CReqMemDump::Encode(CBitStreamO& out) {
    bool packed = false;
    // Uses the same field order and size helper as CReqXfrBegin; only the message id differs.
    if (!BeginFrame(out, MsgId::kReqMemDump, packed, RegionRequestSize(false), RegionRequestSize(true))) {
        return 0;
    }
    WriteField16(packed, out, target);
    WriteField16(packed, out, reserved);
    WriteField32(packed, out, address);
    WriteField32(packed, out, size);
    return EndFrame(out);
}

uint32_t CReqMemDump::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqMemDump, header));
    const bool packed = header.packed;
    if (!budget.Take(RegionRequestSize(packed))) {
        return 0;
    }
    target = ReadField16(packed, in);
    reserved = ReadField16(packed, in);
    address = ReadField32(packed, in);
    size = ReadField32(packed, in);
    return EndPayload(in);
}

uint32_t CAckMemDump::Encode(CBitStreamO& out) {
    if (length != 0 && data == nullptr) {
        return 0;
    }
    bool packed = false;
    // The size is the result and length fields plus the data bytes, whose encoded size also
    // depends on the form.
    if (!BeginFrame(out, MsgId::kAckMemDump, packed,
                    ResultAndValueSize(false) + FieldBytesSize(false, length),
                    ResultAndValueSize(true) + FieldBytesSize(true, length))) {
        return 0;
    }
    WriteField16(packed, out, result);
    WriteField32(packed, out, length);
    if (!WriteFieldBytes(packed, out, data, length)) {
        return 0;
    }
    return EndFrame(out);
}

uint32_t CAckMemDump::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kAckMemDump, header));
    const bool packed = header.packed;
    if (!budget.Take(ResultAndValueSize(packed))) {
        return 0;
    }
    result = ReadField16(packed, in);
    length = ReadField32(packed, in);
    // Result and length are already overwritten when this fails; data is not.
    if (!budget.TakeBytes(packed, length)) {
        return 0;
    }
    data = ReadFieldBytes(packed, in, length);
    return EndPayload(in);
}

uint32_t CReqMemWrite::Encode(CBitStreamO& out) {
    if (length != 0 && data == nullptr) {
        return 0;
    }
    // Read once and used for both the size and the field list. If the two disagreed, the room
    // check would be off by one 32-bit field.
    const bool withOption = MemWriteHasOption(GetProtocol());
    bool packed = false;
    if (!BeginFrame(out, MsgId::kReqMemWrite, packed,
                    MemWriteHeadSize(false, withOption) + FieldBytesSize(false, length),
                    MemWriteHeadSize(true, withOption) + FieldBytesSize(true, length))) {
        return 0;
    }
    WriteField16(packed, out, target);
    WriteField16(packed, out, reserved);
    WriteField32(packed, out, address);
    // The option sits between the address and the length, so reader and writer must agree on the
    // version; otherwise the reader would take the option for the length or the length for the
    // option.
    if (withOption) {
        WriteField32(packed, out, option);
    }
    WriteField32(packed, out, length);
    if (!WriteFieldBytes(packed, out, data, length)) {
        return 0;
    }
    return EndFrame(out);
}

uint32_t CReqMemWrite::Decode(CBitStreamI& in) {
    const bool withOption = MemWriteHasOption(GetProtocol());
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqMemWrite, header));
    const bool packed = header.packed;
    if (!budget.Take(MemWriteHeadSize(packed, withOption))) {
        return 0;
    }
    target = ReadField16(packed, in);
    reserved = ReadField16(packed, in);
    address = ReadField32(packed, in);
    // In the short layout option keeps its earlier value, as the frame has none to offer.
    if (withOption) {
        option = ReadField32(packed, in);
    }
    length = ReadField32(packed, in);
    // The head was reserved without the data, since the length was not known until now.
    if (!budget.TakeBytes(packed, length)) {
        return 0;
    }
    data = ReadFieldBytes(packed, in, length);
    return EndPayload(in);
}

uint32_t CAckMemWrite::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kAckMemWrite, packed, ResultAndValueSize(false), ResultAndValueSize(true))) {
        return 0;
    }
    WriteField16(packed, out, result);
    WriteField32(packed, out, value);
    return EndFrame(out);
}

uint32_t CAckMemWrite::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kAckMemWrite, header));
    const bool packed = header.packed;
    // Both fields are reserved together, so result and value change either both or not at all.
    if (!budget.Take(ResultAndValueSize(packed))) {
        return 0;
    }
    result = ReadField16(packed, in);
    value = ReadField32(packed, in);
    return EndPayload(in);
}

// One layout, a single 16-bit result, serves several acknowledgements; the messageId member tells
// them apart on the wire and must be set before encoding.
uint32_t CAckBase::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, messageId, packed, F16(false), F16(true))) {
        return 0;
    }
    WriteField16(packed, out, result);
    return EndFrame(out);
}

uint32_t CAckBase::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    // The id is passed along for the port's header lookup and is not compared here; matching id to
    // message is done by the switch in CITBase::OnReceive.
    CPayloadBudget budget(BeginPayload(in, messageId, header));
    if (!budget.Take(F16(header.packed))) {
        return 0;
    }
    result = ReadField16(header.packed, in);
    return EndPayload(in);
}

} // namespace IT
} // namespace Protocol
} // namespace Tarn
