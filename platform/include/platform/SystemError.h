#pragma once
// System error numbers reported by every operation of the platform layer, and their texts.
//
// The numbers are the layer's own and the same on every backend; they take the values of the error
// codes of the system the transport was first designed for, because the code above the layer tests a
// few of them by value (access denied, insufficient buffer, no more items, I/O pending, ...). A
// backend maps whatever its system reports to the nearest number below.
#include <cstdint>
#include <string>

namespace Platform {

constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorBadCommand = 22;
constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorSemTimeout = 121;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;
constexpr std::uint32_t kErrorBusy = 170;
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kErrorWaitTimeout = 258;
constexpr std::uint32_t kErrorNoMoreItems = 259;
constexpr std::uint32_t kErrorOperationAborted = 995;
constexpr std::uint32_t kErrorIoIncomplete = 996;
constexpr std::uint32_t kErrorIoPending = 997;
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
constexpr std::uint32_t kErrorNotFound = 1168;
// The device is present but this user may not open its device file (the value is that of "a required
// privilege is not held"). Its message names the fix.
constexpr std::uint32_t kErrorDevicePermission = 1314;
// The same refusal where the access rule is installed already, told apart by what the user can do
// about it (application-defined values: bit 29 set).
// Not the session at the computer's own screen and keyboard (remote, SSH, another seat): the rule gives
// access to that session's user only.
constexpr std::uint32_t kErrorDevicePermissionNotLocal = 0x20000522;
// The local session, so the instrument was plugged in before the rule was there: plugging it in again
// applies the rule.
constexpr std::uint32_t kErrorDevicePermissionReplug = 0x20000523;
// The rule is installed, and the session could not be asked where it is.
constexpr std::uint32_t kErrorDevicePermissionUnknownSession = 0x20000524;
constexpr std::uint32_t kErrorNoSystemResources = 1450;
constexpr std::uint32_t kErrorNotEnoughQuota = 1816;

// The system's message for an error number: one sentence ending in a full stop, without a line end.
// A number without a message of its own gives "Unknown error N.". Any thread; no shared state.
std::wstring FormatSystemMessage(std::uint32_t error);

// Whether an error says that this user may not open the device file, whatever the advice.
bool IsDevicePermissionError(std::uint32_t error);

} // namespace Platform
