// The virtual bus keeps the order in which work reached it: a transfer that the device takes in the
// caller's thread never overtakes work of the device that was already due. A device that answers each
// transfer with a task of its own must see its answer leave before the host's next transfer arrives.
#include "support/ScriptedDevice.h"

#include "platform/virtual/VirtualUsbPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Platform;
using Platform::Virtual::CVirtualUsbPlatform;
using Platform::Virtual::VirtualDeviceConfig;
using Platform::Virtual::VirtualDriver;

const std::wstring kPath = L"\\\\?\\usb#vid_2a4d&pid_002e#1";
constexpr std::uint32_t kWaitMs = 10000;

// Records each transfer it takes and, as a task of the bus due at once, its answer to it.
class COrderedDevice : public BrokTest::CScriptedDevice {
public:
    void Connect(Virtual::IVirtualDeviceHost* host) override {
        m_host = host;
        CScriptedDevice::Connect(host);
    }
    void ReceiveFromHost(const std::uint8_t* data, std::size_t size) override {
        const int value = size > 0 ? data[0] : -1;
        Record("take " + std::to_string(value));
        m_host->Schedule(std::chrono::milliseconds(0),
                         [this, value] { Record("answer " + std::to_string(value)); });
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void Record(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }

    Virtual::IVirtualDeviceHost* m_host = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

TEST(VirtualBusOrder, WorkAlreadyDueRunsBeforeATransferTakenInTheCallersThread) {
    CVirtualUsbPlatform platform;
    auto device = std::make_shared<COrderedDevice>();
    VirtualDeviceConfig config;
    config.driver = VirtualDriver::Maker;
    platform.Plug(kPath, device, config);
    FileHandle file = FileHandle::Invalid;
    ASSERT_EQ(platform.DeviceFiles().OpenDeviceFile(kPath, kAccessRead | kAccessWrite, true, &file),
              kErrorSuccess);

    // Each transfer once the one before is complete: it finds the device's answer to that one due (the
    // device thread has not got to it yet) as often as the caller is quicker than that thread.
    constexpr int kTransfers = 200;
    std::vector<std::string> expected;
    for (int i = 0; i < kTransfers; ++i) {
        const std::uint8_t value = static_cast<std::uint8_t>(i);
        Overlapped write;
        std::uint32_t got = 0;
        const std::uint32_t started = platform.DeviceFiles().WriteFile(file, &value, 1, &got, &write);
        ASSERT_TRUE(started == kErrorIoPending || started == kErrorSuccess) << started;
        ASSERT_EQ(platform.DeviceFiles().GetOverlappedResult(file, &write, &got, true), kErrorSuccess);
        expected.push_back("take " + std::to_string(i));
        expected.push_back("answer " + std::to_string(i));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (device->Events().size() < expected.size() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::vector<std::string> events = device->Events();
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(events[i], expected[i]) << "event " << i << ": a transfer overtook the device's answer";
    }
    platform.DeviceFiles().CloseDeviceFile(file);
}

} // namespace
