// Image-transfer protocol (number 2): memory layout, erase, transfer of a block in chunks with a checksum.
//
// The version is the one the instrument announced for protocol 2; received frames are accepted with
// versions 0 ... 4. The local protocol object's version decides the shape of CRpyInfo entries (wide above
// version 2) and whether CReqMemWrite carries its fourth field (any version but 0).
// All 16- and 32-bit fields are packable, byte arrays use the packed byte form, 8-bit fields are plain.
#pragma once

#include "tarn/Protocol.h"

#include <cstdint>

namespace Tarn {
namespace Protocol {
namespace IT {

constexpr int kProtocolId = 2;
constexpr uint32_t kMaxAcceptedVersion = 4;
// CRpyInfo entries carry their 8 attribute bytes and last value above this version.
constexpr uint32_t kNarrowInfoMaxVersion = 2;
// CReqMemWrite carries its fourth field in every version but this one.
constexpr uint32_t kMemWriteShortVersion = 0;

namespace MsgId {
constexpr uint32_t kQryInfo = 0;
constexpr uint32_t kRpyInfo = 1;
constexpr uint32_t kReqXfrBegin = 2;
constexpr uint32_t kAckXfrBegin = 3;
constexpr uint32_t kReqXfrData = 4;
constexpr uint32_t kAckXfrData = 5;
constexpr uint32_t kReqXfrEnd = 6;
constexpr uint32_t kAckXfrEnd = 7;
constexpr uint32_t kReqErase = 8;
constexpr uint32_t kAckErase = 9;
constexpr uint32_t kReqReset = 10;
constexpr uint32_t kAckReset = 11;
constexpr uint32_t kReqChecksum = 12;
constexpr uint32_t kRpyChecksum = 13;
constexpr uint32_t kReqMemDump = 14;
constexpr uint32_t kAckMemDump = 15;
constexpr uint32_t kReqMemWrite = 16;
constexpr uint32_t kAckMemWrite = 17;
constexpr uint32_t kReqUpdRefChecksum = 18;
constexpr uint32_t kAckUpdRefChecksum = 19;
constexpr uint32_t kReqIdentify = 20;
constexpr uint32_t kAckIdentify = 21;
constexpr uint32_t kCount = 22;
} // namespace MsgId

// Memory addressed by a request.
constexpr uint16_t kTargetUpdateArea = 0;
constexpr uint16_t kTargetRam = 1;

// Acknowledgement result meaning success; every other value is a failure.
constexpr uint16_t kResultOk = 0;
// Result of an acknowledgement that has not been decoded.
constexpr uint16_t kResultUnset = 21;

constexpr uint32_t kInfoBlocks = 3;
constexpr uint32_t kMaxInfoEntries = 16;
constexpr uint32_t kInfoAttributeBytes = 8;

// Frame bytes of a plain CReqXfrData besides its data: header, length field, trailer.
constexpr uint32_t kXfrDataOverhead = 22;

class CQryInfo : public CMsgBase {
public:
    explicit CQryInfo(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;
};

// One memory region of CRpyInfo. attributes and lastValue travel only above kNarrowInfoMaxVersion.
struct MemoryRegion {
    uint32_t address = 0;
    uint32_t sectorCount = 0;
    uint32_t sectorSize = 0; // bytes per sector
    uint8_t attributes[kInfoAttributeBytes] = {};
    uint32_t lastValue = 0;
};

// count as received (16 bits); entries are read only for a count of 1 ... 16.
struct MemoryBlock {
    uint32_t count = 0;
    MemoryRegion entries[kMaxInfoEntries];
};

// The instrument's memory layout; block 0, entry 0 is the update area.
class CRpyInfo : public CMsgBase {
public:
    explicit CRpyInfo(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    MemoryBlock blocks[kInfoBlocks];
};

class CReqXfrBegin : public CMsgBase {
public:
    explicit CReqXfrBegin(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint16_t target = kTargetUpdateArea;
    uint16_t reserved = 0;
    uint32_t address = 0; // where the data goes
    uint32_t size = 0;    // bytes that will follow in CReqXfrData messages
};

// One chunk; data points into the sender's buffer, or on receipt into the frame (valid during the handler).
class CReqXfrData : public CMsgBase {
public:
    explicit CReqXfrData(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

class CReqXfrEnd : public CMsgBase {
public:
    explicit CReqXfrEnd(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint16_t checksum = 0; // byte sum of all data since CReqXfrBegin, cut to 16 bits
};

class CReqErase : public CMsgBase {
public:
    explicit CReqErase(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint16_t target = kTargetUpdateArea;
    uint16_t reserved = 0;
    uint32_t sector = 0; // counted from 0 in the first region of CRpyInfo
};

class CReqReset : public CMsgBase {
public:
    explicit CReqReset(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;
};

class CReqChecksum : public CMsgBase {
public:
    explicit CReqChecksum(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint8_t target = 0; // 8 bits
    uint8_t mode = 0;   // 8 bits
    uint32_t address = 0;
    uint32_t size = 0;
};

class CRpyChecksum : public CMsgBase {
public:
    explicit CRpyChecksum(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint8_t result = 0; // 8 bits
    uint32_t checksum = 0;
};

class CReqMemDump : public CMsgBase {
public:
    explicit CReqMemDump(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint16_t target = 0;
    uint16_t reserved = 0;
    uint32_t address = 0;
    uint32_t size = 0;
};

class CAckMemDump : public CMsgBase {
public:
    explicit CAckMemDump(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint16_t result = 0;
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

class CReqMemWrite : public CMsgBase {
public:
    explicit CReqMemWrite(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint16_t target = 0;
    uint16_t reserved = 0;
    uint32_t address = 0;
    uint32_t option = 0; // on the wire only when the local protocol version is not 0
    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

class CAckMemWrite : public CMsgBase {
public:
    explicit CAckMemWrite(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint16_t result = 0;
    uint32_t value = 0;
};

class CReqUpdRefChecksum : public CMsgBase {
public:
    explicit CReqUpdRefChecksum(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;
};

class CReqIdentify : public CMsgBase {
public:
    explicit CReqIdentify(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;
};

// The acknowledgements that carry only a result: one encoder and decoder, keyed by the stored id.
class CAckBase : public CMsgBase {
public:
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t messageId;
    uint16_t result = kResultUnset;

protected:
    CAckBase(CProtocolBase* protocol, uint32_t id) : CMsgBase(protocol), messageId(id) {}
};

class CAckXfrBegin : public CAckBase {
public:
    explicit CAckXfrBegin(CProtocolBase* protocol) : CAckBase(protocol, MsgId::kAckXfrBegin) {}
};
class CAckXfrData : public CAckBase {
public:
    explicit CAckXfrData(CProtocolBase* protocol) : CAckBase(protocol, MsgId::kAckXfrData) {}
};
class CAckXfrEnd : public CAckBase {
public:
    explicit CAckXfrEnd(CProtocolBase* protocol) : CAckBase(protocol, MsgId::kAckXfrEnd) {}
};
class CAckErase : public CAckBase {
public:
    explicit CAckErase(CProtocolBase* protocol) : CAckBase(protocol, MsgId::kAckErase) {}
};
class CAckReset : public CAckBase {
public:
    explicit CAckReset(CProtocolBase* protocol) : CAckBase(protocol, MsgId::kAckReset) {}
};
class CAckUpdRefChecksum : public CAckBase {
public:
    explicit CAckUpdRefChecksum(CProtocolBase* protocol) : CAckBase(protocol, MsgId::kAckUpdRefChecksum) {}
};
class CAckIdentify : public CAckBase {
public:
    explicit CAckIdentify(CProtocolBase* protocol) : CAckBase(protocol, MsgId::kAckIdentify) {}
};

// Base of both ends of the image-transfer protocol. OnReceive accepts versions 0 ... 4 and ids 0 ... 21;
// other frames and messages that do not fit their frame are dropped.
class CITBase : public CProtocolBase {
public:
    CITBase(Port::CPortBase* port, uint32_t version) : CProtocolBase(port, version) {}

    void OnReceive(CBitStreamI& frame, const Port::MsgHeader& header) override;
    int GetProtocolId() const override { return kProtocolId; }

    virtual void OnReqIdentify(const CReqIdentify& msg) = 0;
    virtual void OnReqUpdRefChecksum(const CReqUpdRefChecksum& msg) = 0;
    virtual void OnReqChecksum(const CReqChecksum& msg) = 0;
    virtual void OnReqMemWrite(const CReqMemWrite& msg) = 0;
    virtual void OnReqMemDump(const CReqMemDump& msg) = 0;
    virtual void OnReqReset(const CReqReset& msg) = 0;
    virtual void OnReqErase(const CReqErase& msg) = 0;
    virtual void OnReqXfrEnd(const CReqXfrEnd& msg) = 0;
    virtual void OnReqXfrData(const CReqXfrData& msg) = 0;
    virtual void OnReqXfrBegin(const CReqXfrBegin& msg) = 0;
    virtual void OnQryInfo(const CQryInfo& msg) = 0;
    virtual void OnAckIdentify(const CAckIdentify& msg) = 0;
    virtual void OnAckUpdRefChecksum(const CAckUpdRefChecksum& msg) = 0;
    virtual void OnRpyChecksum(const CRpyChecksum& msg) = 0;
    virtual void OnAckMemWrite(const CAckMemWrite& msg) = 0;
    virtual void OnAckMemDump(const CAckMemDump& msg) = 0;
    virtual void OnAckReset(const CAckReset& msg) = 0;
    virtual void OnAckErase(const CAckErase& msg) = 0;
    virtual void OnAckXfrEnd(const CAckXfrEnd& msg) = 0;
    virtual void OnAckXfrData(const CAckXfrData& msg) = 0;
    virtual void OnAckXfrBegin(const CAckXfrBegin& msg) = 0;
    virtual void OnRpyInfo(const CRpyInfo& msg) = 0;
};

} // namespace IT
} // namespace Protocol
} // namespace Tarn
