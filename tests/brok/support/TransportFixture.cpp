/*
 * Builds the parts of a transport test on a virtual USB platform and takes them down again in
 * order. MakeFactory must come before MakePort, since the port is given the factory's pointer.
 * Waiting means running the loop until a count kept by the platform or the window has risen.
 */
#include "TransportFixture.h"

#include "platform/MakerIds.h"

namespace BrokTest {

namespace {

constexpr unsigned kClassesPerScan = 3;

} // namespace

std::wstring DevicePath(const std::wstring& name) {
    // The 002e in the path is hexadecimal for 46, the default product id of ScriptedIdentity.
    return L"\\\\?\\usb#vid_2a4d&pid_002e#" + name + L"#{a46829e2-dfe4-4520-bf60-9a995dd7719c}";
}

void CTransportTest::TearDown() {
    // The port goes first because it was given a raw pointer to the factory. The drain then
    // delivers what both left queued while the window still exists.
    port.reset();
    factory.reset();
    loop.Drain();
}

void CTransportTest::MakeFactory() {
    // Read before the factory exists, so that a scan it starts at once still counts as new.
    const unsigned before = Scans();
    factory = std::make_unique<Brok::USB::CFactory>(platform, &window, 7);
    ASSERT_TRUE(loop.RunUntil([&] { return Scans() > before; }));
    loop.Drain();
}

void CTransportTest::MakePort(bool passive) {
    port = std::make_unique<Brok::Port::CPortUSB>(
        factory.get(), Brok::USB::StreamFilter({Platform::kKesto4ProductId}, Brok::USB::kKindMain), &window,
        passive);
}

std::shared_ptr<CScriptedDevice>
CTransportTest::PlugScripted(const std::wstring& path, const ScriptedIdentity& identity,
                             const Platform::Virtual::VirtualDeviceConfig& config) {
    auto device = std::make_shared<CScriptedDevice>(identity);
    platform.Plug(path, device, config);
    return device;
}

std::shared_ptr<Platform::Virtual::CKestoSimUsbDevice>
CTransportTest::PlugKesto(const std::wstring& path, const KestoSim::Settings& settings,
                          const Platform::Virtual::VirtualDeviceConfig& config) {
    auto device = std::make_shared<Platform::Virtual::CKestoSimUsbDevice>(settings);
    platform.Plug(path, device, config);
    return device;
}

unsigned CTransportTest::Scans() {
    // Integer division counts complete scans only: 5 listings are 1 scan.
    return platform.Faults().Count(Platform::Virtual::VirtualCall::GetPresentInterfaces) / kClassesPerScan;
}

bool CTransportTest::WaitForEvents(wxEventType type, std::size_t count) {
    // The count covers everything recorded since the last Clear, so waiting for a second event
    // takes 2, not 1.
    return loop.RunUntil([&] { return window.Count(type) >= count; });
}

} // namespace BrokTest
