// The virtual USB platform against the contracts every backend meets.
#include "support/ScriptedDevice.h"

#include "platform/virtual/VirtualUsbPlatform.h"

#include <chrono>

#include "../platform/contract/CompletionQueueContract.h"
#include "../platform/contract/SyncContract.h"
#include "../platform/contract/UsbPlatformContract.h"

namespace {

// Answers each bulk-out transfer with its bytes reversed, and the one byte 0xEE with an interrupt packet.
class CEchoDevice : public BrokTest::CScriptedDevice {
public:
    void Connect(Platform::Virtual::IVirtualDeviceHost* host) override {
        CScriptedDevice::Connect(host);
        m_host = host;
    }
    void ReceiveFromHost(const std::uint8_t* data, std::size_t size) override {
        CScriptedDevice::ReceiveFromHost(data, size);
        // Without a connected host nothing can be scheduled. The base class has recorded the
        // transfer by then, so it is still there to read but gets no answer.
        if (m_host == nullptr) {
            return;
        }
        // The job takes its own copy of the bytes, so it does not depend on how long the caller
        // keeps data.
        const std::vector<std::uint8_t> transfer(data, data + size);
        // A weak reference, so a waiting job does not keep the device alive. If the device is gone
        // when the job runs, lock() gives null and no answer is sent.
        std::weak_ptr<CScriptedDevice> self = weak_from_this();
        m_host->Schedule(std::chrono::milliseconds(0), [self, transfer] {
            if (auto device = self.lock()) {
                // The whole transfer is compared, so the ring byte inside a longer transfer is
                // simply echoed. {1, 2, 3} comes back as {3, 2, 1}.
                if (transfer == std::vector<std::uint8_t>{PlatformContract::kRingInterrupt}) {
                    device->InterruptNow({9, 8, 7});
                } else {
                    device->SendNow(std::vector<std::uint8_t>(transfer.rbegin(), transfer.rend()));
                }
            }
        });
    }

private:
    Platform::Virtual::IVirtualDeviceHost* m_host = nullptr;
};

class CVirtualContractBed {
public:
    static bool Available() { return true; }

    CVirtualContractBed() { Plug(); }

    Platform::IUsbPlatform& Usb() { return m_platform; }
    std::wstring EchoPath() const { return L"\\\\?\\usb#vid_2a4d&pid_002e#1"; }
    // Each call makes a new device on the same platform, so Received() starts again from an empty
    // record after a replug.
    void Plug() {
        m_device = std::make_shared<CEchoDevice>();
        m_platform.Plug(EchoPath(), m_device);
    }
    void Unplug() { m_platform.Unplug(EchoPath()); }
    void HoldElsewhere(bool held) { m_platform.SetLocked(EchoPath(), held); }
    std::vector<std::size_t> Received() const {
        std::vector<std::size_t> sizes;
        for (const std::vector<std::uint8_t>& transfer : m_device->Received()) {
            sizes.push_back(transfer.size());
        }
        return sizes;
    }

private:
    Platform::Virtual::CVirtualUsbPlatform m_platform;
    // Shared with the platform, so that Received() can still read the record after Unplug.
    std::shared_ptr<CEchoDevice> m_device;
};

} // namespace

namespace PlatformContract {
INSTANTIATE_TYPED_TEST_SUITE_P(Virtual, CompletionQueueContract, CVirtualContractBed);
INSTANTIATE_TYPED_TEST_SUITE_P(Virtual, SyncContract, CVirtualContractBed);
INSTANTIATE_TYPED_TEST_SUITE_P(Virtual, UsbPlatformContract, CVirtualContractBed);
} // namespace PlatformContract
