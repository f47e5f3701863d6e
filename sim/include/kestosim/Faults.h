// Faults that a test arms on a running instrument (CInstrument::faults()). Every switch is off by
// default and may be changed between any two calls into the instrument; it takes effect from the next
// frame or request that it concerns.
//
// Frames are numbered in the order the instrument receives them while it is on the bus, from 0, over
// its whole life (reboots do not restart the count; CInstrument::FramesReceived() tells the next
// number). Every frame counts, also one that fails the frame checks. A fault on "the reply to frame n"
// acts on the answer the instrument gives to that frame; frames without an answer are not affected.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "kestosim/Settings.h"

namespace KestoSim {

// A protocol number and a message id within it.
struct MessageKey {
    std::uint32_t protocol = 0;
    std::uint32_t messageId = 0;
};
inline bool operator==(const MessageKey& a, const MessageKey& b) {
    return a.protocol == b.protocol && a.messageId == b.messageId;
}

// Which received frames a fault applies to: frame number `atFrame`, and/or every frame whose header
// names `message`. Neither set: the fault is off.
struct Trigger {
    std::optional<std::uint32_t> atFrame;
    std::optional<MessageKey> message;

    bool IsArmed() const { return atFrame.has_value() || message.has_value(); }
    bool Matches(std::uint32_t frame, const std::optional<MessageKey>& key) const {
        return (atFrame && *atFrame == frame) || (message && key && *message == *key);
    }
    static Trigger AtFrame(std::uint32_t frame) { return Trigger{frame, std::nullopt}; }
    static Trigger OnMessage(std::uint32_t protocol, std::uint32_t messageId) {
        return Trigger{std::nullopt, MessageKey{protocol, messageId}};
    }
};

// The result that injected refusals carry unless a test chooses another.
constexpr std::uint16_t kInjectedResult = 0xEE;
// VendorFault::times for a request that fails every time.
constexpr int kAlways = -1;

struct VendorFault {
    std::optional<std::uint8_t> request; // the vendor request number that stalls
    int times = kAlways;                 // how many of its next calls fail; kAlways: all of them
};

struct Faults {
    // Reply faults, by the request frame that caused the reply.
    Trigger noReply;         // the request takes effect but its reply is never sent
    Trigger corruptChecksum; // the reply's CRC has its lowest bit flipped
    Trigger wrongLength;     // the reply's length field is one more than its size (CRC made to match)
    Trigger splitReply;      // the reply leaves as two bulk-in transfers, split in the middle

    // Cable pulled when this frame arrives: the frame is lost, the instrument leaves the bus and stays
    // off it until CInstrument::Attach().
    std::optional<std::uint32_t> unplugAtFrame;
    // Power lost when this frame arrives: the frame is lost, the instrument leaves the bus and, when
    // power returns (Timings::rebootReturn later), starts again from what its flash holds: the stored
    // OS runs, and the update area keeps whatever the cut left in it (erased or half-written sectors, a
    // complete container not yet installed). The fault fires once per frame number.
    std::optional<std::uint32_t> powerCutAtFrame;

    // Flash refusals: the request is refused with the given result and changes nothing.
    std::optional<std::uint32_t> refuseEraseOfSector;
    std::uint16_t eraseResult = kInjectedResult;
    std::uint16_t xfrBeginResult = 0;             // non-zero: every CReqXfrBegin is refused with it
    std::optional<std::uint32_t> refuseDataBlock; // n-th CReqXfrData of a transfer, from 0
    std::uint16_t xfrDataResult = kInjectedResult;
    std::uint16_t xfrEndResult = 0; // non-zero: every CReqXfrEnd is refused with it

    // Reboot faults.
    bool stayInOsAfterReboot = false; // a reboot into the update image comes back running the OS
    bool ignoreReboot = false;        // CReqReboot is ignored: the instrument never leaves the bus

    // The newly installed OS reports this version / build instead of those of image 0.
    std::optional<std::uint16_t> versionAfterUpdate;
    std::optional<std::uint16_t> buildAfterUpdate;

    // CQryVersionSpec for these image types (indexed by ImageType) answers status 3.
    std::array<bool, kImageTypeCount> versionUnknown{};

    // Display refusals: results carried by the display's CRpyInfo, CAckBegin and CAckEnd.
    std::uint32_t displayInfoResult = 0;
    std::uint32_t displayBeginResult = 0;
    std::uint32_t displayEndResult = 0;

    // A vendor request that stalls (for example during identification).
    VendorFault failVendorRequest;

    // Added before every reply (for example to outlast the tool's reply timeout).
    std::chrono::milliseconds replyDelay{0};

    // Another program holds the device. The instrument itself behaves as usual; the bus that carries
    // it reads this (CInstrument::IsHeldByOtherProgram) and refuses to open it.
    bool heldByOtherProgram = false;
};

} // namespace KestoSim
