// Shared by the message layer tests and fuzzers: hex helpers, a frame builder, a port without transport
// (optionally packed) and protocols that record every message they are handed.
#pragma once

#include "tarn/BitStream.h"
#include "tarn/Crc16.h"
#include "tarn/Port.h"
#include "tarn/Protocol.h"
#include "tarn/Protocol/Ctrl/CtrlMessages.h"
#include "tarn/Protocol/IT/ITMessages.h"
#include "tarn/Protocol/UI/UIMessages.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TarnTest {

using Bytes = std::vector<uint8_t>;

// Enough for the largest frame any test builds (a 49152-byte chunk and more).
constexpr size_t kLargeBuffer = 200000;

// Digits are paired in reading order and every other character is skipped, even between the two
// digits of a pair. A single digit left at the end is dropped: "AB C" gives just 0xAB. A 0x prefix
// is not recognised, as its 0 counts as a digit.
inline Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    // The first digit of an unfinished pair, or -1 when none is waiting; 0 cannot mark that
    // because it is a valid digit.
    int high = -1;
    for (char c : hex) {
        int nibble = -1;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else {
            // Leaves high untouched, so a separator neither completes nor cancels a pair.
            continue;
        }
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + nibble));
            high = -1;
        }
    }
    return bytes;
}

// The output can be read back by FromHex, which skips the spaces. No bytes give an empty string.
inline std::string ToHex(const Bytes& bytes) {
    std::string hex;
    // Room for the longest piece: a space, two digits and the terminating zero.
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02X" : " %02X", bytes[i]);
        hex += part;
    }
    return hex;
}

// Most significant byte first, as the frame header needs it: 0x12345678 is appended as 12 34 56
// 78.
inline void Append32(Bytes& bytes, uint32_t value) {
    // The counter must be signed, because the loop ends when it drops from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A frame with the given header and payload, correct length and checksum.
inline Bytes MakeFrame(uint32_t protocol, uint32_t version, uint32_t messageId, const Bytes& payload) {
    Bytes frame;
    // The length counts the whole frame, including this field itself and the checksum, so an empty
    // payload gives 18.
    Append32(frame, static_cast<uint32_t>(payload.size() + Tarn::Port::kMinFrameSize));
    Append32(frame, protocol);
    Append32(frame, version);
    Append32(frame, messageId);
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Covers all bytes so far, the length field included, and must be computed before its own two
    // bytes are appended, high byte first.
    const uint16_t crc = Tarn::Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    return frame;
}

// Rewrites the length field and checksum of a frame after its bytes were changed.
inline void Reseal(Bytes& frame) {
    // A shorter frame has no room for both header and checksum and is left as it is. Without this
    // check, n - 2 could wrap around for a frame of fewer than two bytes.
    if (frame.size() < Tarn::Port::kMinFrameSize) {
        return;
    }
    const uint32_t n = static_cast<uint32_t>(frame.size());
    for (int i = 0; i < 4; ++i) {
        frame[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    }
    // The length is rewritten first because the checksum covers it; the old checksum in the last
    // two bytes is left out.
    const uint16_t crc = Tarn::Crc16(frame.data(), n - 2);
    frame[n - 2] = static_cast<uint8_t>(crc >> 8);
    frame[n - 1] = static_cast<uint8_t>(crc);
}

// The frame format without a transport: sends are recorded. A packed port reports the 7-bit packed form
// for every message it frames and every header it hands out.
class CTestPort : public Tarn::Port::CPortUSBBase {
public:
    explicit CTestPort(bool packed = false) : m_packed(packed) {}

    // Records the bytes but no cookie and uses up no sequence number, so sent and cookies only
    // line up by index while Send alone is used.
    int SendSync(Tarn::Protocol::CProtocolBase*, const Tarn::CBitStreamO& message) override {
        sent.push_back(BytesOf(message));
        return 0;
    }
    int Send(Tarn::Protocol::CProtocolBase*, const Tarn::CBitStreamO& message, void* cookie) override {
        sent.push_back(BytesOf(message));
        cookies.push_back(cookie);
        // The first call returns 1, the next 2, unless a test sets nextSequence itself.
        return nextSequence++;
    }
    // Only reported: neither SendSync nor Send here checks a message against it.
    uint32_t GetMaxMessageSize() const override { return 4096; }
    std::string GetPortErrorText(const Tarn::Port::PortError& error) const override {
        return "port error " + std::to_string(error.code);
    }
    void GetHeader(Tarn::Protocol::CProtocolBase* protocol, Tarn::CBitStreamI& in, uint32_t messageId,
                   Tarn::Port::MsgHeader* out) override {
        // The base fills the header first; setting the flag before this call would risk having it
        // overwritten.
        CPortUSBBase::GetHeader(protocol, in, messageId, out);
        if (out != nullptr) {
            out->packed = m_packed;
        }
    }
    void BeginMessage(Tarn::Protocol::CProtocolBase* protocol, Tarn::CBitStreamO& out, uint32_t messageId,
                      bool* packed) override {
        // As in GetHeader, the base runs first and the flag is replaced afterwards. The caller may
        // pass null for packed.
        CPortUSBBase::BeginMessage(protocol, out, messageId, packed);
        if (packed != nullptr) {
            *packed = m_packed;
        }
    }

    uint32_t ReceiveBytes(const Bytes& frame) {
        // The stream takes its length in bits, so an 18-byte frame becomes 144.
        Tarn::CBitStreamI in(frame.data(), static_cast<uint32_t>(frame.size() * 8));
        return Receive(in);
    }
    // Returns a reference, not a copy, so it shows what the port holds at the moment it is read.
    const Tarn::Port::MsgHeader& CurrentHeader() const { return m_header; }

    std::vector<Bytes> sent;
    std::vector<void*> cookies;
    int nextSequence = 1;

private:
    static Bytes BytesOf(const Tarn::CBitStreamO& message) {
        // GetPos counts bits, so the division gives whole bytes and drops an unfinished one: 147
        // bits give 18 bytes.
        return Bytes(message.GetBuffer(), message.GetBuffer() + message.GetPos() / 8);
    }

    bool m_packed;
};

// Encodes a message into a fresh buffer of bufferSize bytes; empty if the encoder refused.
template <class TMsg> Bytes Encode(TMsg& msg, size_t bufferSize = kLargeBuffer) {
    Bytes buffer(bufferSize);
    // The capacity is passed in bits and must fit in 32 bits; the default of 200000 bytes gives
    // 1600000.
    Tarn::CBitStreamO out(buffer.data(), static_cast<uint32_t>(buffer.size() * 8));
    const uint32_t n = msg.Encode(out);
    // Cuts the buffer down to the bytes that were written.
    buffer.resize(n);
    return buffer;
}

// The overload is chosen at compile time from the static type. Messages without data land here,
// and so would a data message passed as a CMsgBase reference, which is why Record calls this with
// the concrete type.
inline Bytes DataOf(const Tarn::Protocol::CMsgBase&) {
    return {};
}
// Copies the bytes behind the pointer, so the pointer must be valid for length bytes at the time
// of the call.
inline Bytes DataOf(const Tarn::Protocol::IT::CReqXfrData& msg) {
    return Bytes(msg.data, msg.data + msg.length);
}
inline Bytes DataOf(const Tarn::Protocol::IT::CAckMemDump& msg) {
    return Bytes(msg.data, msg.data + msg.length);
}
inline Bytes DataOf(const Tarn::Protocol::IT::CReqMemWrite& msg) {
    return Bytes(msg.data, msg.data + msg.length);
}

// What a recording protocol was handed: the message id, the message encoded again by the same protocol,
// and a copy of its data bytes (read during the handler, while they are valid).
struct Delivery {
    uint32_t messageId;
    Bytes reencoded;
    Bytes data;
};

// Keeps two views of what arrived: deliveries holds everything in order, m_last just the newest
// message for each id. The three protocol recorders inherit it next to their protocol base and
// feed it from their handlers.
class CRecorder {
public:
    // Throws std::out_of_range if no such message was recorded and std::bad_cast if TMsg is not
    // its type. The reference ends with Clear or the next message of the same id. Data bytes are
    // better taken from Delivery, which owns a copy.
    template <class TMsg> const TMsg& Last(uint32_t messageId) const {
        return dynamic_cast<const TMsg&>(*m_last.at(messageId));
    }
    bool Has(uint32_t messageId) const { return m_last.count(messageId) != 0; }
    void Clear() {
        deliveries.clear();
        m_last.clear();
    }

    std::vector<Delivery> deliveries;

protected:
    // Called from inside a handler. The static buffer exists once per message type and is shared
    // by all recorders, so recording must not run on two threads at once.
    template <class TMsg> void Record(uint32_t messageId, const TMsg& msg) {
        // One buffer for every re-encoding: allocating and clearing a large one per message slows fuzzing.
        static Bytes buffer(kLargeBuffer);
        // Encoding works on a copy, so fields that Encode may change do not alter the message
        // stored below.
        TMsg copy = msg;
        Tarn::CBitStreamO out(buffer.data(), static_cast<uint32_t>(buffer.size() * 8));
        const uint32_t n = copy.Encode(out);
        // Takes just the first n bytes, since the buffer still holds the remains of longer
        // messages. If encoding yields 0 bytes, the delivery is still recorded, with an empty
        // reencoded.
        deliveries.push_back({messageId, Bytes(buffer.begin(), buffer.begin() + n), DataOf(msg)});
        // Created as TMsg, not as the base type, so that the cast in Last can succeed.
        m_last[messageId] = std::make_shared<TMsg>(msg);
    }

private:
    std::map<uint32_t, std::shared_ptr<Tarn::Protocol::CMsgBase>> m_last;
};

class CCtrlRecorder : public Tarn::Protocol::Ctrl::CCtrlBase, public CRecorder {
public:
    explicit CCtrlRecorder(Tarn::Port::CPortBase* port) : CCtrlBase(port) {}

// Name selects both the handler and the message class, while Id is the key for recording. The
// compiler does not check that the two belong together; a wrong pair would file the message under
// another id.
#define TARN_TEST_HANDLER(Name, Id)                                                                          \
    void On##Name(const Tarn::Protocol::Ctrl::C##Name& msg) override {                                       \
        Record(Tarn::Protocol::Ctrl::MsgId::Id, msg);                                                        \
    }
    TARN_TEST_HANDLER(QryVersion, kQryVersion)
    TARN_TEST_HANDLER(RpyVersion, kRpyVersion)
    TARN_TEST_HANDLER(QryProtocol, kQryProtocol)
    TARN_TEST_HANDLER(RpyProtocol, kRpyProtocol)
    TARN_TEST_HANDLER(ReqReboot, kReqReboot)
    TARN_TEST_HANDLER(ReqBoot, kReqBoot)
    TARN_TEST_HANDLER(QryVersionSpec, kQryVersionSpec)
    TARN_TEST_HANDLER(RpyVersionSpec, kRpyVersionSpec)
    TARN_TEST_HANDLER(ReqSetSerial, kReqSetSerial)
    TARN_TEST_HANDLER(AckSetSerial, kAckSetSerial)
#undef TARN_TEST_HANDLER
};

class CITRecorder : public Tarn::Protocol::IT::CITBase, public CRecorder {
public:
    // The version goes straight to the base; the plain sizes in MsgSamples.h apply to version 3.
    CITRecorder(Tarn::Port::CPortBase* port, uint32_t version) : CITBase(port, version) {}

// Defined again for this family because the namespace is part of the macro body, which is why each
// class removes it after use.
#define TARN_TEST_HANDLER(Name, Id)                                                                          \
    void On##Name(const Tarn::Protocol::IT::C##Name& msg) override {                                         \
        Record(Tarn::Protocol::IT::MsgId::Id, msg);                                                          \
    }
    TARN_TEST_HANDLER(QryInfo, kQryInfo)
    TARN_TEST_HANDLER(RpyInfo, kRpyInfo)
    TARN_TEST_HANDLER(ReqXfrBegin, kReqXfrBegin)
    TARN_TEST_HANDLER(AckXfrBegin, kAckXfrBegin)
    TARN_TEST_HANDLER(ReqXfrData, kReqXfrData)
    TARN_TEST_HANDLER(AckXfrData, kAckXfrData)
    TARN_TEST_HANDLER(ReqXfrEnd, kReqXfrEnd)
    TARN_TEST_HANDLER(AckXfrEnd, kAckXfrEnd)
    TARN_TEST_HANDLER(ReqErase, kReqErase)
    TARN_TEST_HANDLER(AckErase, kAckErase)
    TARN_TEST_HANDLER(ReqReset, kReqReset)
    TARN_TEST_HANDLER(AckReset, kAckReset)
    TARN_TEST_HANDLER(ReqChecksum, kReqChecksum)
    TARN_TEST_HANDLER(RpyChecksum, kRpyChecksum)
    TARN_TEST_HANDLER(ReqMemDump, kReqMemDump)
    TARN_TEST_HANDLER(AckMemDump, kAckMemDump)
    TARN_TEST_HANDLER(ReqMemWrite, kReqMemWrite)
    TARN_TEST_HANDLER(AckMemWrite, kAckMemWrite)
    TARN_TEST_HANDLER(ReqUpdRefChecksum, kReqUpdRefChecksum)
    TARN_TEST_HANDLER(AckUpdRefChecksum, kAckUpdRefChecksum)
    TARN_TEST_HANDLER(ReqIdentify, kReqIdentify)
    TARN_TEST_HANDLER(AckIdentify, kAckIdentify)
#undef TARN_TEST_HANDLER
};

class CUIRecorder : public Tarn::Protocol::UI::CUIBase, public CRecorder {
public:
    explicit CUIRecorder(Tarn::Port::CPortBase* port) : CUIBase(port) {}

#define TARN_TEST_HANDLER(Name, Id)                                                                          \
    void On##Name(const Tarn::Protocol::UI::C##Name& msg) override {                                         \
        Record(Tarn::Protocol::UI::MsgId::Id, msg);                                                          \
    }
    TARN_TEST_HANDLER(ReqBegin, kReqBegin)
    TARN_TEST_HANDLER(AckBegin, kAckBegin)
    TARN_TEST_HANDLER(ReqEnd, kReqEnd)
    TARN_TEST_HANDLER(AckEnd, kAckEnd)
    TARN_TEST_HANDLER(QryInfo, kQryInfo)
    TARN_TEST_HANDLER(RpyInfo, kRpyInfo)
    TARN_TEST_HANDLER(ReqText, kReqText)
    TARN_TEST_HANDLER(ReqProgress, kReqProgress)
#undef TARN_TEST_HANDLER
};

// A port with all three families registered, the image-transfer protocol at the given version.
struct CFamilies {
    // The recorders receive the address of port, so port must be constructed first. Members are
    // constructed in declaration order, whatever order the initialiser list has.
    explicit CFamilies(uint32_t itVersion = 3, bool packed = false)
        : port(packed), ctrl(&port), it(&port, itVersion), ui(&port) {
        port.RegisterProtocol(&ctrl);
        port.RegisterProtocol(&it);
        port.RegisterProtocol(&ui);
    }
    ~CFamilies() {
        // Runs before the members are destroyed. The port is destroyed last, so without this it
        // would hold pointers to recorders that are already gone.
        port.UnregisterProtocol(&ui);
        port.UnregisterProtocol(&it);
        port.UnregisterProtocol(&ctrl);
    }
    // Counts over all three families, so a test can tell whether a frame reached any handler at
    // all.
    size_t Deliveries() const { return ctrl.deliveries.size() + it.deliveries.size() + ui.deliveries.size(); }

    CTestPort port;
    CCtrlRecorder ctrl;
    CITRecorder it;
    CUIRecorder ui;
};

} // namespace TarnTest
