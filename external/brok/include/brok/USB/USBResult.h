// Results of the USB transport: a code with the system error behind it, their texts, and the exception
// that carries one out of an operation that has no callback to report through.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Brok {
namespace USB {

enum USBResultCode : std::uint32_t {
    kUSBSuccess = 0,
    kUSBOpenFailed = 1,
    kUSBDeviceLocked = 2,
    kUSBReadCancelled = 3,
    kUSBWriteCancelled = 4,
    kUSBReadAlreadyPending = 5,
    kUSBInterruptCancelled = 6,
    kUSBReadFailed = 7,
    kUSBWriteFailed = 8,
    kUSBInterruptReadFailed = 9,
    kUSBInternalError = 10,
    kUSBNoMatchingOverlapped = 11,
    kUSBUndefinedProductType = 12,
    kUSBDeviceNotSupported = 13,
    kUSBPostMessageFailed = 14,
    kUSBWaitFailed = 15,
    kUSBBuildDeviceListFailed = 16,
    kUSBRegisterEventFailed = 17,
    kUSBUnregisterEventFailed = 18,
    kUSBCompletionPortFailed = 19,
    kUSBUnknownError = 33,
    // What an event carries until its result is set; it has no text of its own.
    kUSBUnknownResult = 34,
};

// A code and, for the codes whose text ends in ": ", the system error number behind it (else 0).
struct USBResult {
    std::uint32_t code = kUSBUnknownResult;
    std::uint32_t detail = 0;

    USBResult() = default;
    USBResult(std::uint32_t resultCode, std::uint32_t resultDetail)
        : code(resultCode), detail(resultDetail) {}
    bool IsSuccess() const { return code == kUSBSuccess; }
    friend bool operator==(const USBResult& a, const USBResult& b) {
        return a.code == b.code && a.detail == b.detail;
    }
    friend bool operator!=(const USBResult& a, const USBResult& b) { return !(a == b); }
};

// The result's text: the code's text, followed by the system's message for the detail where the text
// ends in ": ". Any thread (the text is built afresh for each call).
std::string GetResultText(const USBResult& result);

class XUSBException : public std::exception {
public:
    explicit XUSBException(const USBResult& result) : m_result(result) {}
    XUSBException(std::uint32_t code, std::uint32_t detail) : m_result(code, detail) {}
    const USBResult& GetResult() const { return m_result; }

private:
    USBResult m_result;
};

} // namespace USB
} // namespace Brok
