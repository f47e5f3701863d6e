#pragma once
// One USB event in the layout of Linux's usbmon binary interface with its full 64-byte header
// (LINKTYPE_USB_LINUX_MMAPPED): a submission ('S') or completion ('C') of one transfer, followed by the
// data it carries. Header fields are little-endian, the byte order of the pcapng section around them.
#include <cstdint>
#include <vector>

namespace Capture {

constexpr std::size_t kUsbmonHeaderSize = 64;

enum class UrbEvent : std::uint8_t { Submit = 'S', Complete = 'C', Error = 'E' };
enum class UrbTransfer : std::uint8_t { Isochronous = 0, Interrupt = 1, Control = 2, Bulk = 3 };

// Endpoint address bit for device-to-host.
constexpr std::uint8_t kEndpointIn = 0x80;
// Flag values: 0 means "present", these characters mean absent (as usbmon writes them).
constexpr std::uint8_t kSetupAbsent = '-';
constexpr std::uint8_t kDataAbsentIn = '<';  // a submission of an IN transfer carries no data yet
constexpr std::uint8_t kDataAbsentOut = '>'; // a completion of an OUT transfer carries none
// The kernel's URB_DIR_IN transfer flag, set on transfers to the host.
constexpr std::uint32_t kUrbDirIn = 0x0200;
// Status of a submission that is still in progress: -EINPROGRESS on Linux.
constexpr std::int32_t kStatusInProgress = -115;

struct UrbRecord {
    std::uint64_t id = 0; // the same for a transfer's submission and completion
    UrbEvent event = UrbEvent::Submit;
    UrbTransfer transfer = UrbTransfer::Bulk;
    std::uint8_t endpoint = 0; // address, kEndpointIn set for device-to-host
    std::uint8_t device = 0;
    std::uint16_t bus = 0;
    std::int64_t seconds = 0;
    std::int32_t microseconds = 0;
    std::int32_t status = 0;  // 0 or a negative errno value
    std::uint32_t length = 0; // bytes asked for (submission) or moved (completion)
    bool hasSetup = false;
    std::uint8_t setup[8] = {};
    std::int32_t interval = 0;
    std::vector<std::uint8_t> data; // what this event carries (len_cap)
};

// The header followed by the data.
std::vector<std::uint8_t> EncodeUrb(const UrbRecord& record);

} // namespace Capture
