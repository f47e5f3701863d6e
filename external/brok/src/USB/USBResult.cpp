/*
 * Turns a USB result into the English text shown for it. GetResultText looks the result's code up
 * in a constant table, whose rows pair a code with a fixed text and say whether the system's own
 * message belongs after it. For those rows the message is formatted from result.detail, so detail
 * matters only there. The table is read-only and no other state is kept.
 */
#include "brok/USB/USBResult.h"

#include "platform/SystemError.h"

#include <wx/string.h>

namespace Brok {
namespace USB {

namespace {

// One row of the table. When withSystemMessage is true, text is only a prefix and ends in ": ",
// because the system's message is appended without a separator.
struct ResultText {
    std::uint32_t code;
    const char* text;
    bool withSystemMessage;
};

constexpr ResultText kResultTexts[] = {
    {kUSBSuccess, "Success", false},
    {kUSBOpenFailed, "Unable to open device: ", true},
    {kUSBDeviceLocked, "Device already opened by another application", false},
    {kUSBReadCancelled, "Bulk pipe read cancelled", false},
    {kUSBWriteCancelled, "Bulk pipe write cancelled", false},
    {kUSBReadAlreadyPending, "Unable to start an async bulk read: A read already sent out", false},
    {kUSBInterruptCancelled, "Interrupt pipe read cancelled", false},
    {kUSBReadFailed, "Bulk pipe read failed: ", true},
    {kUSBWriteFailed, "Bulk pipe write failed: ", true},
    {kUSBInterruptReadFailed, "Interrupt pipe read failed: ", true},
    {kUSBInternalError, "Unknown internal error", false},
    {kUSBNoMatchingOverlapped, "No matching overlapped structure", false},
    {kUSBUndefinedProductType, "Undefined product type", false},
    {kUSBDeviceNotSupported, "Device not supported", false},
    {kUSBPostMessageFailed, "PostMessage failed: ", true},
    {kUSBWaitFailed, "WaitForMultiple failed: ", true},
    {kUSBBuildDeviceListFailed, "BuildDeviceList failed: ", true},
    {kUSBRegisterEventFailed, "RegisterEvent failed: ", true},
    {kUSBUnregisterEventFailed, "UnregisterEvent failed: ", true},
    {kUSBCompletionPortFailed, "Unable to create IOCompletionPort: ", true},
    {kUSBUnknownError, "Unknown error", false},
};

constexpr const char* kUnknownResultText = "Unknown result";

} // namespace

std::string GetResultText(const USBResult& result) {
    // A linear search in which the first row with the code decides the answer, so a second row for
    // the same code would have no effect.
    for (const ResultText& entry : kResultTexts) {
        if (entry.code != result.code) {
            continue;
        }
        std::string text = entry.text;
        if (entry.withSystemMessage) {
            // The system's message is converted to the narrow code page of the program's locale; a
            // message that cannot be converted gives an empty text.
            const wxString message(Platform::FormatSystemMessage(result.detail));
            const wxCharBuffer narrow = message.mb_str(*wxConvCurrent);
            if (narrow.data() == nullptr) {
                return std::string();
            }
            text += narrow.data();
        }
        return text;
    }
    // Reached only for a code without a row, which is distinct from kUSBUnknownError, whose row
    // gives "Unknown error".
    return kUnknownResultText;
}

} // namespace USB
} // namespace Brok
