/*
 * Converts the control messages to and from their wire form. Encoders give BeginFrame the payload
 * size for both the plain and the packed form, then write the form the port chose; decoders take
 * the form from the header and reserve bytes from a budget before reading them. Both return 0 on
 * failure, otherwise the byte position after the trailer. Field order and the size helpers must
 * agree between the two directions, since nothing on the wire names the fields.
 */
#include "tarn/Protocol/Ctrl/CtrlMessages.h"

#include "../PayloadBudget.h"

namespace Tarn {
namespace Protocol {
namespace Ctrl {

namespace {

using Detail::CPayloadBudget;

constexpr uint32_t kPackedByteMask = 0x7F;
constexpr uint32_t kPlainByteMask = 0xFF;

// Packed frames carry single bytes with the top bit clear, so a value of 0x85 goes out as 0x05
// when packed and as 0x85 when plain.
uint32_t ByteMask(bool packed) {
    return packed ? kPackedByteMask : kPlainByteMask;
}

// Four single bytes, three 16-bit fields and one 32-bit field. If plain fields take 2 and 4 bytes,
// that is 4 + 6 + 4 = 14. A field added to CRpyVersion has to be counted here too, or the room and
// budget checks no longer cover it.
constexpr uint64_t RpyVersionSize(bool packed) {
    return 4 + 3 * uint64_t{Field16Size(packed)} + Field32Size(packed);
}

// One status byte and two 16-bit fields.
constexpr uint64_t RpyVersionSpecSize(bool packed) {
    return 1 + 2 * uint64_t{Field16Size(packed)};
}

// Each listed protocol takes one byte for its number and one for its version.
constexpr uint32_t kProtocolPairBytes = 2;

} // namespace

// Does not return null: values outside the list give "Unknown".
const char* ImageTypeName(uint32_t imageType) {
    switch (imageType) {
    case kImageOS:
        return "OS";
    case kImageTP:
        return "TP";
    case kImageReserved1:
        return "Reserved1";
    case kImageReserved2:
        return "Reserved2";
    case kImageUpdate:
        return "Update";
    case kImageBoot:
        return "Boot";
    default:
        return "Unknown";
    }
}

uint32_t CQryVersion::Encode(CBitStreamO& out) {
    return EncodeEmpty(out, MsgId::kQryVersion);
}

uint32_t CQryVersion::Decode(CBitStreamI& in) {
    return DecodeEmpty(in, MsgId::kQryVersion);
}

uint32_t CRpyVersion::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kRpyVersion, packed, RpyVersionSize(false), RpyVersionSize(true))) {
        return 0;
    }
    // Can only be picked now, because BeginFrame has just set packed.
    const uint32_t mask = ByteMask(packed);
    out.Write8(productId & mask);
    out.Write8(hardwareVersion & mask);
    WriteField16(packed, out, hardwareRevision);
    out.Write8(imageType & mask);
    out.Write8(buildKind & mask);
    WriteField16(packed, out, version);
    WriteField16(packed, out, build);
    WriteField32(packed, out, serialNumber);
    return EndFrame(out);
}

uint32_t CRpyVersion::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kRpyVersion, header));
    const bool packed = header.packed;
    // The whole payload is reserved in one step before the first assignment, so a short frame
    // returns 0 and leaves the fields as they were.
    if (!budget.Take(RpyVersionSize(packed))) {
        return 0;
    }
    productId = in.Read8();
    hardwareVersion = in.Read8();
    hardwareRevision = ReadField16(packed, in);
    imageType = in.Read8();
    buildKind = in.Read8();
    version = ReadField16(packed, in);
    build = ReadField16(packed, in);
    serialNumber = ReadField32(packed, in);
    return EndPayload(in);
}

uint32_t CQryProtocol::Encode(CBitStreamO& out) {
    return EncodeEmpty(out, MsgId::kQryProtocol);
}

uint32_t CQryProtocol::Decode(CBitStreamI& in) {
    return DecodeEmpty(in, MsgId::kQryProtocol);
}

// The reply has a variable length, so the set flags are counted first to learn the size BeginFrame
// needs. Three supported protocols give 1 + 2 * 3 = 7 bytes.
uint32_t CRpyProtocol::Encode(CBitStreamO& out) {
    uint64_t pairs = 0;
    for (bool flag : supported) {
        pairs += flag ? 1 : 0;
    }
    const uint64_t size = 1 + kProtocolPairBytes * pairs;
    bool packed = false;
    // Both sizes are the same because the payload consists of single bytes only, which take one
    // byte in either form.
    if (!BeginFrame(out, MsgId::kRpyProtocol, packed, size, size)) {
        return 0;
    }
    // Remembers where the count byte goes; a zero holds its place until the loop has counted the
    // pairs.
    const uint32_t countPos = out.GetPos();
    out.Write8(0);
    uint32_t count = 0;
    for (uint32_t i = 0; i < Port::kProtocolSlots; ++i) {
        if (supported[i]) {
            out.Write8(i);
            out.Write8(versions[i] & kPlainByteMask);
            ++count;
        }
    }
    // Patches the count in place, so the write position stays behind the last pair, where EndFrame
    // puts the trailer.
    out.WriteAt(countPos, count, 8);
    return EndFrame(out);
}

// Flags are set here but not cleared, so slots the reply does not list keep what the object held
// before.
uint32_t CRpyProtocol::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kRpyProtocol, header));
    if (!budget.Take(1)) {
        return 0;
    }
    const uint32_t count = in.Read8();
    // The count comes from the frame, so the bytes it implies are reserved before the loop trusts
    // it. The largest count, 255, asks for 510 bytes.
    if (!budget.Take(uint64_t{kProtocolPairBytes} * count)) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t number = in.Read8();
        const uint32_t version = in.Read8();
        // Both bytes of a pair are read before this test, so skipping a number beyond the table
        // keeps the next pair aligned.
        if (number < Port::kProtocolSlots) {
            supported[number] = true;
            versions[number] = version;
        }
    }
    return EndPayload(in);
}

uint32_t CReqReboot::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kReqReboot, packed, 1, 1)) {
        return 0;
    }
    // Keeps the low seven bits in both the plain and the packed form.
    out.Write8(imageType & kPackedByteMask);
    return EndFrame(out);
}

uint32_t CReqReboot::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqReboot, header));
    if (!budget.Take(1)) {
        return 0;
    }
    imageType = in.Read8();
    return EndPayload(in);
}

uint32_t CReqBoot::Encode(CBitStreamO& out) {
    bool packed = false;
    // The only field is 32 bits wide, so its size depends on the form and both sizes are passed.
    if (!BeginFrame(out, MsgId::kReqBoot, packed, Field32Size(false), Field32Size(true))) {
        return 0;
    }
    WriteField32(packed, out, startAddress);
    return EndFrame(out);
}

uint32_t CReqBoot::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqBoot, header));
    // The header tells which form was received, and thus how many bytes the address takes.
    if (!budget.Take(Field32Size(header.packed))) {
        return 0;
    }
    startAddress = ReadField32(header.packed, in);
    return EndPayload(in);
}

uint32_t CQryVersionSpec::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kQryVersionSpec, packed, 1, 1)) {
        return 0;
    }
    out.Write8(imageType);
    return EndFrame(out);
}

uint32_t CQryVersionSpec::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kQryVersionSpec, header));
    if (!budget.Take(1)) {
        return 0;
    }
    imageType = in.Read8();
    return EndPayload(in);
}

uint32_t CRpyVersionSpec::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kRpyVersionSpec, packed, RpyVersionSpecSize(false),
                    RpyVersionSpecSize(true))) {
        return 0;
    }
    // The status is written as a single byte in both forms; only the two 16-bit fields after it
    // change size.
    out.Write8(status);
    WriteField16(packed, out, version);
    WriteField16(packed, out, build);
    return EndFrame(out);
}

uint32_t CRpyVersionSpec::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kRpyVersionSpec, header));
    const bool packed = header.packed;
    // Uses the same size helper as Encode, so both directions agree on the length.
    if (!budget.Take(RpyVersionSpecSize(packed))) {
        return 0;
    }
    status = in.Read8();
    version = ReadField16(packed, in);
    build = ReadField16(packed, in);
    return EndPayload(in);
}

uint32_t CReqSetSerial::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kReqSetSerial, packed, Field32Size(false), Field32Size(true))) {
        return 0;
    }
    WriteField32(packed, out, serialNumber);
    return EndFrame(out);
}

uint32_t CReqSetSerial::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqSetSerial, header));
    // A payload too short for the serial number returns 0 before serialNumber is changed.
    if (!budget.Take(Field32Size(header.packed))) {
        return 0;
    }
    serialNumber = ReadField32(header.packed, in);
    return EndPayload(in);
}

uint32_t CAckSetSerial::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kAckSetSerial, packed, 1, 1)) {
        return 0;
    }
    out.Write8(result);
    return EndFrame(out);
}

uint32_t CAckSetSerial::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kAckSetSerial, header));
    if (!budget.Take(1)) {
        return 0;
    }
    result = in.Read8();
    return EndPayload(in);
}

} // namespace Ctrl
} // namespace Protocol
} // namespace Tarn
