#pragma once
// libusb's results in the platform layer's error numbers.
#include <cstdint>
#include <functional>
#include <string>

#include <libusb.h>

namespace Platform {
namespace Linux {

// A libusb error code (negative) as a system error number; LIBUSB_SUCCESS and counts give 0.
std::uint32_t ErrorFromLibusb(int result);
// The status of a finished transfer as the error its record completes with.
std::uint32_t ErrorFromTransferStatus(libusb_transfer_status status);

// Several of libusb's results (I/O errors, stalls, "other", codes this backend does not know) become the
// one general failure the contracts know. Its cause is passed on as one line to the diagnostics, so that
// support still learns what libusb met. The sink is called on the thread that met the result (the
// caller's, or libusb's event thread).
class CLibusbCauses {
public:
    using Sink = std::function<void(const std::string& line)>;
    // sink may be empty: the causes are then dropped.
    explicit CLibusbCauses(Sink sink) : m_sink(std::move(sink)) {}

    // ErrorFromLibusb; where that gives the general failure, also "<operation>: <libusb's error name>".
    std::uint32_t Error(const char* operation, int result) const;
    // ErrorFromTransferStatus, with the same line for a transfer that ended with a stall or an error.
    std::uint32_t TransferError(const char* operation, libusb_transfer_status status) const;

private:
    void Note(const char* operation, const char* cause) const;

    Sink m_sink;
};

} // namespace Linux
} // namespace Platform
