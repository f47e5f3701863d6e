// Control protocol (number 7, version 0): versions, protocols and reboots of the instrument.
//
// Packable fields (16- and 32-bit) take 3 or 5 bytes on a packed port; every other field is one plain byte.
// In the packed form the 8-bit fields of CRpyVersion are written masked with 0x7F; CReqReboot always is.
#pragma once

#include "tarn/Protocol.h"

#include <cstdint>

namespace Tarn {
namespace Protocol {
namespace Ctrl {

constexpr int kProtocolId = 7;
constexpr uint32_t kProtocolVersion = 0;

namespace MsgId {
constexpr uint32_t kQryVersion = 0;
constexpr uint32_t kRpyVersion = 1;
constexpr uint32_t kQryProtocol = 2;
constexpr uint32_t kRpyProtocol = 3;
constexpr uint32_t kReqReboot = 4;
constexpr uint32_t kReqBoot = 5;
constexpr uint32_t kQryVersionSpec = 6;
constexpr uint32_t kRpyVersionSpec = 7;
constexpr uint32_t kReqSetSerial = 8;
constexpr uint32_t kAckSetSerial = 9;
constexpr uint32_t kCount = 10;
} // namespace MsgId

// Image types of CReqReboot, CQryVersionSpec and CRpyVersion::imageType.
constexpr uint32_t kImageOS = 0;
constexpr uint32_t kImageTP = 1;
constexpr uint32_t kImageReserved1 = 2;
constexpr uint32_t kImageReserved2 = 3;
constexpr uint32_t kImageUpdate = 4;
constexpr uint32_t kImageBoot = 5;

// "OS", "TP", "Reserved1", "Reserved2", "Update", "Boot", or "Unknown" for any other value.
const char* ImageTypeName(uint32_t imageType);

// CRpyVersionSpec::status when the instrument cannot report the queried image's version.
constexpr uint32_t kVersionSpecUnavailable = 3;
constexpr uint16_t kVersionUnknown = 0xFFFF;

class CQryVersion : public CMsgBase {
public:
    explicit CQryVersion(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;
};

// What the instrument runs. The tool interprets imageType only; the other fields are passed on as received.
class CRpyVersion : public CMsgBase {
public:
    explicit CRpyVersion(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint8_t productId = 0;         // 8 bits
    uint8_t hardwareVersion = 0;   // 8 bits
    uint16_t hardwareRevision = 0; // 16 bits, packable
    uint32_t imageType = 0;        // 8 bits: the running image (kImageUpdate in the update image)
    uint32_t buildKind = 0;        // 8 bits
    uint16_t version = 0;          // 16 bits, packable
    uint16_t build = 0;            // 16 bits, packable
    uint32_t serialNumber = 0;     // 32 bits, packable
};

class CQryProtocol : public CMsgBase {
public:
    explicit CQryProtocol(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;
};

// The protocols the instrument speaks: a count, then (number, version) byte pairs in increasing number.
// Decoding ignores pairs whose number is 16 or more; a number listed twice keeps the later version.
class CRpyProtocol : public CMsgBase {
public:
    explicit CRpyProtocol(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    bool supported[Port::kProtocolSlots] = {};
    uint32_t versions[Port::kProtocolSlots] = {}; // low byte goes on the wire
};

class CReqReboot : public CMsgBase {
public:
    explicit CReqReboot(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t imageType = 0; // written as imageType AND 0x7F
};

// Starts code that is already in the instrument's memory.
class CReqBoot : public CMsgBase {
public:
    explicit CReqBoot(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t startAddress = 0; // packable
};

class CQryVersionSpec : public CMsgBase {
public:
    explicit CQryVersionSpec(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t imageType = 0; // 8 bits, unmasked
};

class CRpyVersionSpec : public CMsgBase {
public:
    explicit CRpyVersionSpec(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t status = kVersionSpecUnavailable; // 8 bits
    uint16_t version = kVersionUnknown;        // packable
    uint16_t build = kVersionUnknown;          // packable
};

class CReqSetSerial : public CMsgBase {
public:
    explicit CReqSetSerial(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t serialNumber = 0; // packable
};

class CAckSetSerial : public CMsgBase {
public:
    explicit CAckSetSerial(CProtocolBase* protocol) : CMsgBase(protocol) {}
    uint32_t Encode(CBitStreamO& out) override;
    uint32_t Decode(CBitStreamI& in) override;

    uint32_t result = 0; // 8 bits, unmasked
};

// Base of both ends of the control protocol. OnReceive accepts version 0 only, decodes ids 0 ... 9 and
// calls the handler; other versions, unknown ids and messages that do not fit their frame are dropped.
class CCtrlBase : public CProtocolBase {
public:
    explicit CCtrlBase(Port::CPortBase* port) : CProtocolBase(port, kProtocolVersion) {}

    void OnReceive(CBitStreamI& frame, const Port::MsgHeader& header) override;
    int GetProtocolId() const override { return kProtocolId; }

    virtual void OnReqSetSerial(const CReqSetSerial& msg) = 0;
    virtual void OnQryVersionSpec(const CQryVersionSpec& msg) = 0;
    virtual void OnReqBoot(const CReqBoot& msg) = 0;
    virtual void OnReqReboot(const CReqReboot& msg) = 0;
    virtual void OnQryProtocol(const CQryProtocol& msg) = 0;
    virtual void OnQryVersion(const CQryVersion& msg) = 0;
    virtual void OnAckSetSerial(const CAckSetSerial& msg) = 0;
    virtual void OnRpyVersionSpec(const CRpyVersionSpec& msg) = 0;
    virtual void OnRpyProtocol(const CRpyProtocol& msg) = 0;
    virtual void OnRpyVersion(const CRpyVersion& msg) = 0;
};

} // namespace Ctrl
} // namespace Protocol
} // namespace Tarn
