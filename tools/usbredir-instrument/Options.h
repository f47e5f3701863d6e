#pragma once
// The command line of usbredir-instrument.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace UsbRedirInstrument {

// A pull-out when the n-th frame (from 1) naming this image-transfer message arrives.
struct MessagePullOut {
    std::uint32_t protocol = 0;
    std::uint32_t messageId = 0;
    std::uint32_t nth = 1;
};

struct Options {
    std::string socketPath;
    std::string serial; // empty: the model's default
    bool startInUpdateImage = false;
    bool instant = false; // no realistic firmware times
    std::vector<std::string> faults;
    std::optional<std::uint32_t> pullOutAtFrame; // frame number from 0, over the instrument's life
    std::optional<std::uint64_t> pullOutAtByte;  // bulk-out bytes received before the cable goes
    std::optional<MessagePullOut> pullOutOn;
    // After a pull-out the instrument is plugged in again after this time; without it, on SIGUSR2.
    std::optional<std::chrono::milliseconds> replugAfter;
    std::chrono::milliseconds connectTimeout{60000};
    bool verbose = false;
};

struct ParseResult {
    std::optional<Options> options; // empty: error (text) or help shown
    std::string error;
    bool help = false;
};

ParseResult ParseOptions(const std::vector<std::string>& arguments);
std::string UsageText();

} // namespace UsbRedirInstrument
