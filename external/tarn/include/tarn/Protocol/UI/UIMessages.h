// Display protocol (number 6, version 1): text and progress on the instrument's own display.
// No packable fields: every field is written and read plain on every port.
#pragma once

#include "tarn/Protocol.h"

#include <cstddef>
#include <cstdint>

namespace Tarn {
namespace Protocol {
namespace UI {

constexpr int kProtocolId = 6;
constexpr uint32_t kProtocolVersion = 1;

namespace MsgId {
constexpr uint32_t kReqBegin = 0;
constexpr uint32_t kAckBegin = 1;
constexpr uint32_t kReqEnd = 2;
constexpr uint32_t kAckEnd = 3;
constexpr uint32_t kQryInfo = 4;
constexpr uint32_t kRpyInfo = 5;
constexpr uint32_t kReqText = 6;
constexpr uint32_t kReqProgress = 7;
constexpr uint32_t kCount = 8;
} // namespace MsgId

constexpr uint32_t kResultOk = 0;
// Result of a reply that has not been decoded.
constexpr uint32_t kResultUnset = 1;

constexpr uint32_t kMaxInfoEntries = 8;
constexpr uint32_t kInfoEntryValues = 3;
constexpr uint32_t kMaxTextLength = 32;
constexpr uint32_t kTextValues = 3;
constexpr uint32_t kProgressValues = 4;
// CReqProgress::values: the display mode and the percentage (0 ... 100).
constexpr uint32_t kProgressModeIndex = 1;
constexpr uint32_t kProgressPercentIndex = 3;
// InfoEntry::values index of the value that selects the progress mode.
constexpr uint32_t kInfoModeIndex = 1;

class CReqBegin : public CMsgBase {
public:
    explicit CReqBegin(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;
};

class CAckBegin : public CMsgBase {
public:
    explicit CAckBegin(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t result = kResultUnset;
};

class CReqEnd : public CMsgBase {
public:
    explicit CReqEnd(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;
};

class CAckEnd : public CMsgBase {
public:
    explicit CAckEnd(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t result = kResultUnset;
};

class CQryInfo : public CMsgBase {
public:
    explicit CQryInfo(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;
};

// Three byte values per entry, passed on unchanged.
struct InfoEntry {
    uint32_t values[kInfoEntryValues] = {};
};

// Decoding stores min(count, 8) and reads that many entries.
class CRpyInfo : public CMsgBase {
public:
    explicit CRpyInfo(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t result = kResultUnset;
    uint32_t count = 0;
    InfoEntry entries[kMaxInfoEntries];
};

// A line of at most 32 8-bit characters. Decoding delivers the first 32 of a longer text.
class CReqText : public CMsgBase {
public:
    explicit CReqText(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    // Copies at most 32 bytes of text and terminates it.
    void SetText(const char* value, size_t length);
    // Characters before the terminator, at most 32.
    size_t GetTextLength() const;

    uint32_t values[kTextValues] = {}; // one byte each; the tool sends 0, 0, 0
    char text[kMaxTextLength + 1] = {};
};

class CReqProgress : public CMsgBase {
public:
    explicit CReqProgress(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t values[kProgressValues] = {}; // one byte each: 0, mode, 0, percent
};

// Base of both ends of the display protocol. OnReceive accepts version 1 and ids 0 ... 7 only; messages
// that do not fit their frame are dropped.
class CUIBase : public CProtocolBase {
public:
    explicit CUIBase(Port::CPortBase* port) : CProtocolBase(port, kProtocolVersion) {}

    void OnReceive(CBitStreamI& frame, const Port::MsgHeader& header) override;
    int GetProtocolId() const override { return kProtocolId; }

    virtual void OnReqProgress(const CReqProgress& msg) = 0;
    virtual void OnReqText(const CReqText& msg) = 0;
    virtual void OnQryInfo(const CQryInfo& msg) = 0;
    virtual void OnReqEnd(const CReqEnd& msg) = 0;
    virtual void OnReqBegin(const CReqBegin& msg) = 0;
    virtual void OnRpyInfo(const CRpyInfo& msg) = 0;
    virtual void OnAckEnd(const CAckEnd& msg) = 0;
    virtual void OnAckBegin(const CAckBegin& msg) = 0;
};

} // namespace UI
} // namespace Protocol
} // namespace Tarn
