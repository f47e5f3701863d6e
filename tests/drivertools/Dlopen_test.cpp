// libdrivertools as another program uses it: loaded at run time, every function looked up by name.
#include "DriverTools.h"
#include "platform/SetupVirtual.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Reads a whole file in binary mode, so its bytes arrive unchanged. Without the environment
// variable the path is relative to the working directory. A file that can't be opened gives an
// empty string, not an error.
std::string Fixture(const std::string& name) {
    const char* root = std::getenv("KESTO_FIXTURES");
    std::ifstream in(std::string(root != nullptr ? root : "tests/fixtures") + "/inf/" + name,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Owns one library handle and closes it on destruction; copying is disabled because two owners
// would close it twice. Pointers from Find are usable only while the object lives.
class CLibrary {
public:
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps the library's symbols out of the program's general lookup, so they are reached through
    // the handle.
    CLibrary() : handle_(::dlopen(DRIVERTOOLS_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~CLibrary() {
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
    }
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    bool Loaded() const { return handle_ != nullptr; }

    // The caller's type is taken on trust: a wrong signature compiles all the same. An unknown
    // name gives null. Check Loaded first, since glibc takes a null handle as a search of the
    // whole program.
    template <typename Function> Function Find(const char* name) const {
        return reinterpret_cast<Function>(::dlsym(handle_, name));
    }

private:
    void* handle_;
};

// The steps build on each other: later results depend on what earlier calls installed or removed,
// so their order matters.
TEST(DriverToolsLibrary, EveryFunctionIsCallableByName) {
    CLibrary library;
    ASSERT_TRUE(library.Loaded()) << ::dlerror();
    using UseSetupFunction = void (*)(Platform::ISetup*);
    const auto useSetup = library.Find<UseSetupFunction>("DriverToolsUseSetup");
    const auto winUsbCheck = library.Find<DriverToolsVersionCheckFunction>("OrvaneWinUSBVersionCheck");
    const auto usb64Check = library.Find<DriverToolsVersionCheckFunction>("OrvaneUSB64VersionCheck");
    const auto cdCheck = library.Find<DriverToolsVersionCheckFunction>("OrvaneCDVersionCheck");
    const auto install = library.Find<DriverToolsInstallFunction>("InstallDriver");
    const auto removeWinUsb = library.Find<DriverToolsVoidFunction>("RemoveOrvaneWinUSB");
    const auto removeUsb64 = library.Find<DriverToolsVoidFunction>("RemoveOrvaneUSB64");
    const auto removeCd = library.Find<DriverToolsVoidFunction>("RemoveOrvaneCD");
    const auto rescan = library.Find<DriverToolsVoidFunction>("RescanPlugAndPlayDevices");
    const auto dummy = library.Find<DriverToolsVoidFunction>("Dummy");
    // Everything is checked before the first call, because calling through a null pointer would
    // end the whole program instead of failing one test.
    for (const void* function :
         {reinterpret_cast<const void*>(useSetup), reinterpret_cast<const void*>(winUsbCheck),
          reinterpret_cast<const void*>(usb64Check), reinterpret_cast<const void*>(cdCheck),
          reinterpret_cast<const void*>(install), reinterpret_cast<const void*>(removeWinUsb),
          reinterpret_cast<const void*>(removeUsb64), reinterpret_cast<const void*>(removeCd),
          reinterpret_cast<const void*>(rescan), reinterpret_cast<const void*>(dummy)}) {
        ASSERT_NE(function, nullptr);
    }
    // Internal functions stay inside.
    EXPECT_EQ(library.Find<void*>("_ZN11DriverTools5SetupEv"), nullptr);

    Platform::CVirtualSetup setup;
    // Two packages start out installed, while the third is only a file that the install call below
    // can pick up.
    setup.AddInf(L"oem0.inf", Fixture("winusb_2024.inf"), L"orvanewinusb.inf");
    setup.AddInf(L"oem1.inf", Fixture("usb64.inf"), L"orvane.inf");
    setup.AddFile(L"/pkg/orvanecd.inf", Fixture("cd.inf"));
    Platform::VirtualDevice device;
    device.instanceId = L"USB\\VID_2A4D&PID_002E\\SN1";
    device.hardwareIds = {L"USB\\VID_2A4D&PID_002E"};
    const std::size_t ours = setup.AddDevice(device);
    // The library is handed the address of a local, so the calls from here on work on the virtual
    // set-up.
    useSetup(&setup);

    // The same package gives 2 for one date and 1 for the day after, so the date asked for decides
    // the result.
    EXPECT_EQ(winUsbCheck(L"09/03/2024"), 2u);
    EXPECT_EQ(winUsbCheck(L"09/04/2024"), 1u);
    EXPECT_EQ(usb64Check(L"09/03/2024"), 1u);
    // Gives 1 while the package is only a file; once it is installed, the check for 03/14/2022
    // gives 2.
    EXPECT_EQ(cdCheck(L"09/03/2024"), 1u);
    // Dates are expected as month/day/year; another layout and a null pointer both give 6.
    EXPECT_EQ(winUsbCheck(L"2024-09-03"), 6u);
    EXPECT_EQ(winUsbCheck(nullptr), 6u);
    EXPECT_EQ(install(L"/pkg/orvanecd.inf"), 0u);
    EXPECT_EQ(cdCheck(L"03/14/2022"), 2u);
    EXPECT_EQ(install(nullptr), 6u);
    EXPECT_EQ(removeCd(), 0u);
    EXPECT_EQ(removeUsb64(), 0u);
    EXPECT_EQ(removeWinUsb(), 0u);
    EXPECT_TRUE(setup.InfNames().empty());
    // Three remove functions have run by now, yet the device must have been removed just once.
    EXPECT_EQ(setup.Device(ours).removals, 1u);
    EXPECT_EQ(rescan(), 0u);
    EXPECT_EQ(setup.Reenumerations(), 1u);
    EXPECT_EQ(dummy(), 5u);
    // Without elevation, removing and installing give 6, while a rescan still returns 0.
    setup.SetElevated(false);
    EXPECT_EQ(removeWinUsb(), 6u);
    EXPECT_EQ(install(L"/pkg/orvanecd.inf"), 6u);
    EXPECT_EQ(rescan(), 0u);
    EXPECT_FALSE(setup.DebugLines().empty());
    // Locals are destroyed in reverse order, so setup goes before the library is closed; resetting
    // the pointer here keeps the library from holding a dead address.
    useSetup(nullptr);
}

} // namespace
