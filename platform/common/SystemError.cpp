/*
 * Translates system error numbers into English text for display. FormatSystemMessage searches a
 * constant table from the top and falls back to a sentence with the number itself, so every value
 * yields a non-empty message.
 */
#include "platform/SystemError.h"

#include <string>

namespace Platform {

namespace {

struct MessageEntry {
    std::uint32_t error;
    const wchar_t* text;
};

// Order does not matter for lookup as long as each number appears once; with a duplicate, the
// earlier entry would hide the later. An error number added elsewhere needs a row here to get its
// own wording.
constexpr MessageEntry kMessages[] = {
    {kErrorSuccess, L"The operation succeeded."},
    {kErrorInvalidFunction, L"The device does not offer this function."},
    {kErrorFileNotFound, L"The device or file was not found."},
    {kErrorAccessDenied, L"Access denied."},
    {kErrorInvalidHandle, L"The handle is not valid."},
    {kErrorNotEnoughMemory, L"Not enough memory."},
    {kErrorBadCommand, L"The device did not accept the command."},
    {kErrorGenFailure, L"The device is not working."},
    {kErrorNotSupported, L"The request is not supported."},
    {kErrorInvalidParameter, L"A parameter is not valid."},
    {kErrorSemTimeout, L"The time limit of the request ran out."},
    {kErrorInsufficientBuffer, L"The buffer is too small for the data."},
    {kErrorBusy, L"The resource is in use."},
    {kErrorMoreData, L"More data is waiting."},
    {kErrorWaitTimeout, L"The wait timed out."},
    {kErrorNoMoreItems, L"No more items."},
    {kErrorOperationAborted, L"The operation was cancelled."},
    {kErrorIoIncomplete, L"The operation has not completed yet."},
    {kErrorIoPending, L"The operation is in progress."},
    {kErrorDeviceNotConnected, L"The device is not connected."},
    {kErrorNotFound, L"Not found."},
    {kErrorDevicePermission, L"The instrument is connected, but this user may not open it; install the "
                             L"driver package, which installs "
                             L"the udev rule that grants access, then plug the instrument in again."},
    {kErrorNoSystemResources, L"Not enough system resources."},
    {kErrorNotEnoughQuota, L"Not enough quota."},
};

} // namespace

// Returns a fresh string, with no line break at the end, so callers may append to it freely.
std::wstring FormatSystemMessage(std::uint32_t error) {
    for (const MessageEntry& entry : kMessages) {
        if (entry.error == error) {
            return entry.text;
        }
    }
    // The number is printed in decimal: 9999, if not in the table, gives "Unknown error 9999."
    return L"Unknown error " + std::to_wstring(error) + L".";
}

} // namespace Platform
