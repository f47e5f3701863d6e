#pragma once
// What the tests that run libusb against emulated devices share.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

namespace UsbEmulation {

// How long a test waits for something that the emulated device or libusb does on another thread.
constexpr auto kEventWait = std::chrono::seconds(10);

// Skips the current test when the umockdev preload library is not active (the test binary
// starts itself again with it; this only fails where the library is missing).
#define VK_REQUIRE_EMULATION()                                                                               \
    do {                                                                                                     \
        if (!::UsbEmulation::CUsbfsEmulator::Available())                                                    \
            GTEST_SKIP() << "libumockdev-preload.so.0 is not preloaded; USB emulation unavailable";          \
    } while (false)

// Waits, up to kEventWait, until `done` holds; `done` is checked under the waiter's lock.
class CWaiter {
public:
    void Notify(const std::function<void()>& change = {});
    bool WaitFor(const std::function<bool()>& done);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// Takes away, for the calling thread, the capabilities that let root open any file, so that a
// device file without access rights fails to open even when the tests run as root.
class CWithoutFileOverride {
public:
    CWithoutFileOverride();
    ~CWithoutFileOverride();
    CWithoutFileOverride(const CWithoutFileOverride&) = delete;
    CWithoutFileOverride& operator=(const CWithoutFileOverride&) = delete;

private:
    unsigned m_savedEffective[2] = {0, 0};
    bool m_changed = false;
};

} // namespace UsbEmulation
