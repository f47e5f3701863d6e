// The common set-up of the transport tests: a virtual USB platform, a window that records events, a test
// event loop, and helpers to plug devices and make the factory and the port.
#pragma once

#include "Recorders.h"
#include "ScriptedDevice.h"
#include "TestLoop.h"

#include "brok/Port/PortUSB.h"
#include "brok/USB/Factory.h"
#include "brok/USB/StreamDuplex.h"
#include "platform/virtual/KestoSimUsbDevice.h"
#include "platform/virtual/VirtualUsbPlatform.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace BrokTest {

// A device path as the system lists it; `name` makes it unique.
std::wstring DevicePath(const std::wstring& name);

class CTransportTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Makes the factory and runs the loop until its first scan has run.
    void MakeFactory();
    // Makes the port for the instrument (product 46, kind 0) on the factory.
    void MakePort(bool passive = false);
    std::shared_ptr<CScriptedDevice> PlugScripted(const std::wstring& path,
                                                  const ScriptedIdentity& identity = ScriptedIdentity(),
                                                  const Platform::Virtual::VirtualDeviceConfig& config = {});
    std::shared_ptr<Platform::Virtual::CKestoSimUsbDevice>
    PlugKesto(const std::wstring& path, const KestoSim::Settings& settings = KestoSim::Settings(),
              const Platform::Virtual::VirtualDeviceConfig& config = {});
    // Scans run by the manager so far (each lists the three interface classes).
    unsigned Scans();
    // Runs the loop until the window has seen `count` events of the type.
    bool WaitForEvents(wxEventType type, std::size_t count);
    Brok::USB::CUSBMan& Manager() { return *factory->GetManager(); }

    Platform::Virtual::CVirtualUsbPlatform platform;
    CRecordingWindow window;
    CTestLoop loop;
    std::unique_ptr<Brok::USB::CFactory> factory;
    std::unique_ptr<Brok::Port::CPortUSB> port;
};

} // namespace BrokTest
