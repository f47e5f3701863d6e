#include "capture/Usbmon.h"

namespace Capture {

namespace {

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

} // namespace

std::vector<std::uint8_t> EncodeUrb(const UrbRecord& record) {
    std::vector<std::uint8_t> out;
    out.reserve(kUsbmonHeaderSize + record.data.size());
    const bool toHost = (record.endpoint & kEndpointIn) != 0;
    Put(out, record.id, 8);                                    // 0: URB id
    out.push_back(static_cast<std::uint8_t>(record.event));    // 8: type
    out.push_back(static_cast<std::uint8_t>(record.transfer)); // 9: transfer type
    out.push_back(record.endpoint);                            // 10: endpoint with direction
    out.push_back(record.device);                              // 11: device address
    Put(out, record.bus, 2);                                   // 12: bus
    out.push_back(record.hasSetup ? 0 : kSetupAbsent);         // 14: setup flag
    std::uint8_t dataFlag = 0;                                 // 15: data flag
    if (record.data.empty()) {
        dataFlag = toHost ? kDataAbsentIn : kDataAbsentOut;
    }
    out.push_back(dataFlag);
    Put(out, static_cast<std::uint64_t>(record.seconds), 8);                 // 16: seconds
    Put(out, static_cast<std::uint32_t>(record.microseconds), 4);            // 24: microseconds
    Put(out, static_cast<std::uint32_t>(record.status), 4);                  // 28: status
    Put(out, record.length, 4);                                              // 32: URB length
    Put(out, static_cast<std::uint32_t>(record.data.size()), 4);             // 36: captured length
    out.insert(out.end(), record.setup, record.setup + sizeof record.setup); // 40: setup
    Put(out, static_cast<std::uint32_t>(record.interval), 4);                // 48: interval
    Put(out, 0, 4);                                                          // 52: start frame
    Put(out, toHost ? kUrbDirIn : 0, 4);                                     // 56: transfer flags
    Put(out, 0, 4);                                                          // 60: ISO descriptors
    out.insert(out.end(), record.data.begin(), record.data.end());
    return out;
}

} // namespace Capture
