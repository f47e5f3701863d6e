#include "platform/SystemError.h"

#include <string>

namespace Platform {

namespace {

// A rule line that the user adds for a group of their choice; "plugdev" is the group Debian has for it.
#define VK_LOCAL_GROUP_RULE                                                                                  \
    L"SUBSYSTEM==\"usb\", ATTR{idVendor}==\"2a4d\", ATTR{idProduct}==\"002e\", MODE=\"0660\", "              \
    L"GROUP=\"plugdev\""

// clang-format off
constexpr const wchar_t* kNotLocalAdvice =
    L"The instrument is connected, but its access rule lets only the user at the computer's own screen "
    L"and keyboard open it, and this is another session (remote, SSH or another seat). Start the tool in "
    L"the local session, or give a group of your own access: put the line " VK_LOCAL_GROUP_RULE
    L" into /etc/udev/rules.d/71-velmar-kesto4-group.rules, add this user to that group, sign in again "
    L"and plug the instrument in again.";
// clang-format on

struct MessageEntry {
    std::uint32_t error;
    const wchar_t* text;
};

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
    {kErrorDevicePermissionNotLocal, kNotLocalAdvice},
    {kErrorDevicePermissionReplug, L"The instrument is connected, but it was plugged in before its access "
                                   L"rule was installed: unplug it and plug it in again."},
    {kErrorDevicePermissionUnknownSession,
     L"The instrument is connected, but this user may not open it although its access rule is installed: "
     L"unplug it and plug it in again, and start the tool in the session at the computer's own screen "
     L"and keyboard."},
    {kErrorNoSystemResources, L"Not enough system resources."},
    {kErrorNotEnoughQuota, L"Not enough quota."},
};

#undef VK_LOCAL_GROUP_RULE

} // namespace

bool IsDevicePermissionError(std::uint32_t error) {
    return error == kErrorDevicePermission || error == kErrorDevicePermissionNotLocal ||
           error == kErrorDevicePermissionReplug || error == kErrorDevicePermissionUnknownSession;
}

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
