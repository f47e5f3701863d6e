// Test entry for the emulated USB tests: libusb must see umockdev's test bed instead of the real
// /sys and /dev, which takes umockdev's preload library. When it is not preloaded yet, the test
// program starts itself again with it, so that the tests run the same under CTest, by hand and
// under a debugger.
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "UsbfsEmulator.h"

namespace {

const char* const kPreloadLibrary = "libumockdev-preload.so.0";
const char* const kRestartedMark = "VK_UMOCKDEV_RESTARTED";

void RestartWithPreload(char** argv) {
    if (UsbEmulation::CUsbfsEmulator::Available() || std::getenv(kRestartedMark) != nullptr)
        return;
    std::string preload = kPreloadLibrary;
    if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing != '\0')
        preload += std::string(":") + existing;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kRestartedMark, "1", 1);
    execv("/proc/self/exe", argv);
}

} // namespace

// umockdev's worker thread and GLib hand data to each other through futexes, which ThreadSanitizer does
// not see: it reports their allocations, string copies and mutex teardown, and the memory the test bed
// sets up for its worker (allocated under the emulator's constructor) and the URB records it shares
// with the emulator (whose last reference the emulator may drop after umockdev's worker last read
// them), as races. libudev, which umockdev's uevents and libusb's monitor both use,
// shares a random pool between threads unguarded. Only accesses made inside those libraries are
// suppressed; the tests, the backend and libusb's callers stay checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:UsbEmulation::CUsbfsEmulator::CUsbfsEmulator\n"
           "race:make_unique<UsbEmulation::CUsbfsEmulator>\n"
           "race:UsbEmulation::CEmulatedDevice::Urb\n"
           "race:getrandom\n"
           "race:g_strdup\n"
           "race:g_malloc\n"
           "race:g_malloc0\n"
           "race:g_rec_mutex_clear\n"
           "race:umockdev_ioctl_base_unregister_path\n";
}

int main(int argc, char** argv) {
    RestartWithPreload(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
