// The shared contract suites of events, waits, threads and posted completion packets, run against the
// Windows backend on the system's own objects.
#include "../contract/CompletionQueueContract.h"
#include "../contract/SyncContract.h"

#include "platform/windows/WindowsUsbPlatform.h"

namespace {

struct CWindowsContractBed {
    static bool Available() { return true; }
    Platform::IUsbPlatform& Usb() { return platform; }

    Platform::Windows::CWindowsUsbPlatform platform;
};

} // namespace

namespace PlatformContract {
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, CompletionQueueContract, CWindowsContractBed);
INSTANTIATE_TYPED_TEST_SUITE_P(Windows, SyncContract, CWindowsContractBed);
} // namespace PlatformContract
