// The linux backend against the contracts every backend meets, on an emulated echo device.
#include "EchoFunction.h"
#include "EmulationSupport.h"

#include "platform/linux/LibusbUsbPlatform.h"

#include <chrono>

#include "../contract/CompletionQueueContract.h"
#include "../contract/SyncContract.h"
#include "../contract/UsbPlatformContract.h"

namespace {

using UsbEmulation::CUsbfsEmulator;

// kPolling: device changes are found by polling the device list, the fallback where libusb has no
// hot-plug, rather than by libusb's hot-plug events.
template <bool kPolling> class CLibusbContractBed {
public:
    static bool Available() { return CUsbfsEmulator::Available(); }

    CLibusbContractBed()
        : m_emulator(std::make_unique<CUsbfsEmulator>()),
          m_echo(m_emulator->AddDevice(UsbEmulation::EchoIdentity(), m_function)) {
        m_echo.Plug();
        Platform::Linux::LibusbOptions options;
        options.pollForChanges = kPolling;
        options.pollInterval = std::chrono::milliseconds(20);
        m_platform = std::make_unique<Platform::Linux::CLibusbUsbPlatform>(options);
    }
    ~CLibusbContractBed() {
        m_otherProgram.reset();
        m_platform.reset();
        m_emulator.reset();
    }

    Platform::IUsbPlatform& Usb() { return *m_platform; }
    std::wstring EchoPath() const { return L"usb:1-3"; }
    void Plug() { m_echo.Plug(); }
    void Unplug() { m_echo.Unplug(); }
    // Another program: a second libusb context in this process that claims the device's interface.
    void HoldElsewhere(bool held) {
        if (!held) {
            m_otherProgram.reset();
            return;
        }
        // The file handle opened below is not kept: destroying this second platform is what lets
        // the device go.
        m_otherProgram = std::make_unique<Platform::Linux::CLibusbUsbPlatform>();
        Platform::FileHandle file = Platform::FileHandle::Invalid;
        ASSERT_EQ(
            m_otherProgram->DeviceFiles().OpenDeviceFile(EchoPath(), Platform::kAccessRead, false, &file),
            Platform::kErrorSuccess);
    }
    std::vector<std::size_t> Received() {
        std::vector<std::size_t> sizes;
        // The sizes are copied inside WithDevice, so the caller holds no reference into the
        // device's own list.
        m_echo.WithDevice([&](UsbEmulation::IDeviceSide&) {
            for (const UsbEmulation::Bytes& transfer : m_function.received) {
                sizes.push_back(transfer.size());
            }
        });
        return sizes;
    }

private:
    // Member order matters: the emulated device refers to m_function, and m_echo is initialised
    // from m_emulator, so each must be declared before its user.
    UsbEmulation::CEchoFunction m_function;
    std::unique_ptr<CUsbfsEmulator> m_emulator;
    UsbEmulation::CEmulatedDevice& m_echo;
    std::unique_ptr<Platform::Linux::CLibusbUsbPlatform> m_platform;
    std::unique_ptr<Platform::Linux::CLibusbUsbPlatform> m_otherProgram;
};

} // namespace

namespace PlatformContract {
INSTANTIATE_TYPED_TEST_SUITE_P(Libusb, CompletionQueueContract, CLibusbContractBed<false>);
INSTANTIATE_TYPED_TEST_SUITE_P(Libusb, SyncContract, CLibusbContractBed<false>);
INSTANTIATE_TYPED_TEST_SUITE_P(Libusb, UsbPlatformContract, CLibusbContractBed<false>);
// The fallback differs from the hot-plug path in how device changes are found, nothing else.
INSTANTIATE_TYPED_TEST_SUITE_P(LibusbPolling, UsbPlatformContract, CLibusbContractBed<true>);
} // namespace PlatformContract
