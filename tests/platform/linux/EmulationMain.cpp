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

int main(int argc, char** argv) {
    RestartWithPreload(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
