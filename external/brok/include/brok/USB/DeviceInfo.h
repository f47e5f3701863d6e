// What identification learnt about one device (DeviceInfo), and which devices a stream accepts
// (StreamFilter).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Brok {
namespace USB {

// Product filter value that accepts every product, and kind filter value that accepts every kind.
constexpr int kAnyProduct = -2;
constexpr int kAnyKind = -2;
// Kinds of interface the instrument reports.
constexpr int kKindMain = 0;
constexpr int kKindTrace = 1;
constexpr int kKindDspMonitor = 2;
// Slot number of no slot.
constexpr std::uint8_t kNoSlot = 255;
// The frames a device may say it accepts: at least an empty frame (16-byte header, 2-byte trailer), at
// most one transfer of the manager's buffers. A device that reports a size outside these is not used.
constexpr std::uint32_t kSmallestFrame = 18;
constexpr std::uint32_t kLargestFrame = 0xC000;

inline bool IsUsableFrameSize(std::uint32_t size) {
    return size >= kSmallestFrame && size <= kLargestFrame;
}

// A freshly made info holds these values; identification (CUSBMan::QueryDeviceCapabilities) replaces all
// of them with its own defaults and whatever the device reports.
struct DeviceInfo {
    int kind = -1;
    std::uint16_t interfaceNumber = 0;
    std::uint16_t value0 = 0;
    std::uint16_t hardwareVersion = 0;
    std::uint16_t imageType = 0;
    std::uint16_t buildKind = 0;
    std::wstring interfaceText;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0xFFFF;
    std::uint16_t version = 0;
    std::uint16_t build = 0;
    std::uint32_t maxMessageSize = 0;
    bool hasEventChannel = false;
    std::wstring kindText;
    std::wstring manufacturer;
    std::wstring product;
    std::wstring serial;
    std::uint8_t slot = kNoSlot;
    bool legacyDriver = false;
    bool busy = false;
};

struct StreamFilter {
    std::vector<int> productIds;
    int kind = kAnyKind;

    StreamFilter() = default;
    StreamFilter(std::vector<int> products, int interfaceKind)
        : productIds(std::move(products)), kind(interfaceKind) {}

    // The info's product id is in the list (or the list holds kAnyProduct) and its kind is the filter's
    // (or the filter's kind is kAnyKind).
    bool Matches(const DeviceInfo& info) const;
};

} // namespace USB
} // namespace Brok
