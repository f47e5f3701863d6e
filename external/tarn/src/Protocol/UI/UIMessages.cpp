/*
 * Encodes and decodes the payloads of the UI messages. An Encode opens a frame with a payload size
 * worked out beforehand, writes the fields and closes it; the matching Decode reads the same
 * fields in the same order. Where a message has fields, Decode takes them from a CPayloadBudget
 * before reading, and returns 0 if the frame is too short. A message may be partly filled by then
 * and must not be used. A changed field needs the size, Encode and Decode changed together.
 */
#include "tarn/Protocol/UI/UIMessages.h"

#include "../PayloadBudget.h"

#include <algorithm>
#include <cstring>

namespace Tarn {
namespace Protocol {
namespace UI {

namespace {

using Detail::CPayloadBudget;

constexpr uint32_t kResultBytes = 4;
constexpr uint32_t kInfoCountBytes = 1;
constexpr uint32_t kTextLengthBytes = 4;
constexpr uint32_t kByteMask = 0xFF;

// Entries that follow a count byte on the wire.
uint32_t InfoEntriesFor(uint32_t countByte) {
    // The count byte can exceed kMaxInfoEntries. Encode and Decode both clamp it here, so they
    // agree on how many entries follow.
    return std::min(countByte, kMaxInfoEntries);
}

uint64_t RpyInfoSize(uint32_t entries) {
    // One byte for each value: two entries give 4 + 1 + 2 * kInfoEntryValues.
    return kResultBytes + kInfoCountBytes + kInfoEntryValues * entries;
}

} // namespace

uint32_t CReqBegin::Encode(CBitStreamO& out) {
    return EncodeEmpty(out, MsgId::kReqBegin);
}
uint32_t CReqBegin::Decode(CBitStreamI& in) {
    return DecodeEmpty(in, MsgId::kReqBegin);
}
uint32_t CReqEnd::Encode(CBitStreamO& out) {
    return EncodeEmpty(out, MsgId::kReqEnd);
}
uint32_t CReqEnd::Decode(CBitStreamI& in) {
    return DecodeEmpty(in, MsgId::kReqEnd);
}
uint32_t CQryInfo::Encode(CBitStreamO& out) {
    return EncodeEmpty(out, MsgId::kQryInfo);
}
uint32_t CQryInfo::Decode(CBitStreamI& in) {
    return DecodeEmpty(in, MsgId::kQryInfo);
}

uint32_t CAckBegin::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kAckBegin, packed, kResultBytes, kResultBytes)) {
        return 0;
    }
    out.Write32(result);
    return EndFrame(out);
}

uint32_t CAckBegin::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kAckBegin, header));
    if (!budget.Take(kResultBytes)) {
        return 0;
    }
    result = in.Read32();
    return EndPayload(in);
}

uint32_t CAckEnd::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kAckEnd, packed, kResultBytes, kResultBytes)) {
        return 0;
    }
    out.Write32(result);
    return EndFrame(out);
}

uint32_t CAckEnd::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kAckEnd, header));
    if (!budget.Take(kResultBytes)) {
        return 0;
    }
    result = in.Read32();
    return EndPayload(in);
}

uint32_t CRpyInfo::Encode(CBitStreamO& out) {
    // The count travels as one byte, so a count of 258 is sent as 2.
    const uint32_t countByte = count & kByteMask;
    const uint32_t entriesOut = InfoEntriesFor(countByte);
    bool packed = false;
    if (!BeginFrame(out, MsgId::kRpyInfo, packed, RpyInfoSize(entriesOut), RpyInfoSize(entriesOut))) {
        return 0;
    }
    out.Write32(result);
    // The unclamped byte is sent; Decode clamps it by the same rule.
    out.Write8(countByte);
    for (uint32_t i = 0; i < entriesOut; ++i) {
        for (uint32_t value : entries[i].values) {
            out.Write8(value);
        }
    }
    return EndFrame(out);
}

uint32_t CRpyInfo::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kRpyInfo, header));
    // Two takes are needed, as the size of the entries is known only once the count has been read.
    if (!budget.Take(kResultBytes + kInfoCountBytes)) {
        return 0;
    }
    result = in.Read32();
    const uint32_t entriesIn = InfoEntriesFor(in.Read8());
    if (!budget.Take(uint64_t{kInfoEntryValues} * entriesIn)) {
        return 0;
    }
    // Stores the clamped number, so count matches the entries filled below.
    count = entriesIn;
    for (uint32_t i = 0; i < entriesIn; ++i) {
        for (uint32_t& value : entries[i].values) {
            value = in.Read8();
        }
    }
    return EndPayload(in);
}

void CReqText::SetText(const char* value, size_t length) {
    const size_t n = value == nullptr ? 0 : std::min<size_t>(length, kMaxTextLength);
    // Clearing the whole array first ends the copied text with a null and leaves nothing of a
    // longer earlier one. value must not point into text, which is wiped before the copy.
    std::fill(std::begin(text), std::end(text), '\0');
    if (n > 0) {
        std::memcpy(text, value, n);
    }
}

size_t CReqText::GetTextLength() const {
    // The search stops at kMaxTextLength, so a full text needs no null to be found.
    const char* end = std::find(text, text + kMaxTextLength, '\0');
    return static_cast<size_t>(end - text);
}

uint32_t CReqText::Encode(CBitStreamO& out) {
    const uint32_t length = static_cast<uint32_t>(GetTextLength());
    // The null is not sent: "abc" takes kTextValues + 4 + 3 bytes.
    const uint64_t size = kTextValues + kTextLengthBytes + uint64_t{length};
    bool packed = false;
    if (!BeginFrame(out, MsgId::kReqText, packed, size, size)) {
        return 0;
    }
    for (uint32_t value : values) {
        out.Write8(value);
    }
    out.Write32(length);
    out.WriteBytes(reinterpret_cast<const uint8_t*>(text), length);
    return EndFrame(out);
}

// A text longer than 32 characters delivers its first 32, but only if the frame holds all it announces.
uint32_t CReqText::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqText, header));
    if (!budget.Take(kTextValues + kTextLengthBytes)) {
        return 0;
    }
    for (uint32_t& value : values) {
        value = in.Read8();
    }
    const uint32_t length = in.Read32();
    if (!budget.Take(length)) {
        return 0;
    }
    // With 40 announced, the take has covered all 40; 32 are read and 8 are still unread when
    // EndPayload is called.
    const uint32_t kept = std::min(length, kMaxTextLength);
    for (uint32_t i = 0; i < kept; ++i) {
        text[i] = static_cast<char>(in.Read8());
    }
    // Needed because text may hold an older, longer string; length 0 gives an empty one.
    text[kept] = '\0';
    return EndPayload(in);
}

uint32_t CReqProgress::Encode(CBitStreamO& out) {
    bool packed = false;
    if (!BeginFrame(out, MsgId::kReqProgress, packed, kProgressValues, kProgressValues)) {
        return 0;
    }
    for (uint32_t value : values) {
        out.Write8(value);
    }
    return EndFrame(out);
}

uint32_t CReqProgress::Decode(CBitStreamI& in) {
    Port::MsgHeader header;
    CPayloadBudget budget(BeginPayload(in, MsgId::kReqProgress, header));
    // One take covers the whole array, at one byte for each value.
    if (!budget.Take(kProgressValues)) {
        return 0;
    }
    for (uint32_t& value : values) {
        value = in.Read8();
    }
    return EndPayload(in);
}

} // namespace UI
} // namespace Protocol
} // namespace Tarn
