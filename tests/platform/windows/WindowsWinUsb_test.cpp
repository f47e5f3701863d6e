// WinUSB of the Windows backend: the library loaded at run time, its missing library and missing
// exports, and what a caller sees when a file is not a WinUSB device.
#include "WindowsTestPipe.h"
#include "WindowsWinUsb.h"

#include "platform/windows/WindowsUsbPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

using namespace Platform;
using WindowsTest::CTestPipe;

struct MissingCase {
    const wchar_t* library;
    std::uint32_t error;
};

class WindowsWinUsbMissing : public ::testing::TestWithParam<MissingCase> {};

// A library without the WinUSB exports (kernel32.dll), or no library at all: every call reports the
// lookup's error (127: procedure not found, 126: module not found), and nothing is started.
TEST_P(WindowsWinUsbMissing, EveryCallReportsTheLookupError) {
    Windows::WindowsUsbOptions options;
    options.winUsbLibrary = GetParam().library;
    Windows::CWindowsUsbPlatform platform(options);
    const std::uint32_t expected = GetParam().error;
    EXPECT_EQ(platform.WinUsbLoadError(), expected);

    CTestPipe pipe;
    ASSERT_TRUE(pipe.Valid());
    FileHandle file = FileHandle::Invalid;
    ASSERT_EQ(platform.DeviceFiles().OpenDeviceFile(pipe.path, kAccessRead | kAccessWrite, true, &file),
              kErrorSuccess);
    IWinUsb& winUsb = platform.WinUsb();
    WinUsbHandle handle = WinUsbHandle::Invalid;
    EXPECT_EQ(winUsb.Initialize(file, &handle), expected);
    EXPECT_EQ(handle, WinUsbHandle::Invalid);
    std::uint8_t buffer[18] = {};
    std::uint32_t transferred = 0;
    Overlapped record;
    EXPECT_EQ(winUsb.GetDescriptor(handle, kUsbDescriptorDevice, 0, 0, buffer, sizeof(buffer), &transferred),
              expected);
    EXPECT_EQ(winUsb.ReadPipe(handle, 0x81, buffer, sizeof(buffer), &transferred, &record), expected);
    EXPECT_EQ(winUsb.GetOverlappedResult(handle, &record, &transferred, false), expected);
    EXPECT_EQ(winUsb.AbortPipe(handle, 0x81), expected);
    EXPECT_EQ(winUsb.Free(handle), expected);
    EXPECT_EQ(platform.DeviceFiles().CloseDeviceFile(file), kErrorSuccess);
}

INSTANTIATE_TEST_SUITE_P(Libraries, WindowsWinUsbMissing,
                         ::testing::Values(MissingCase{L"kernel32.dll", ERROR_PROC_NOT_FOUND},
                                           MissingCase{L"velmar-no-such-winusb.dll", ERROR_MOD_NOT_FOUND}));

// What the stand-in WinUSB functions saw; one loader at a time uses them.
struct StandInCalls {
    std::atomic<int> calls{0};
    // Raise Wine's exception for unimplemented functions instead of refusing the call.
    std::atomic<bool> actAsStub{false};
};

StandInCalls& Seen() {
    static StandInCalls seen;
    return seen;
}

template <typename Function> struct StandIn;
template <typename... Args> struct StandIn<BOOL(WINAPI*)(Args...)> {
    static BOOL WINAPI Call(Args...) {
        ++Seen().calls;
        if (Seen().actAsStub.load()) {
            RaiseException(0x80000100, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        }
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
};

template <typename Function> FARPROC StandInFor(Function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&StandIn<Function>::Call));
}

// A loader whose WinUSB library is made of counting stand-ins, on a host that says whether it is Wine.
class CStandInLoader : public Windows::IModuleLoader {
public:
    explicit CStandInLoader(bool hostIsWine) : m_hostIsWine(hostIsWine) {}
    HMODULE LoadSystemLibrary(const wchar_t*) override { return GetModuleHandleW(nullptr); }
    FARPROC Export(HMODULE, const char* name) override {
        const struct {
            const char* name;
            FARPROC function;
        } exports[] = {
            {"WinUsb_Initialize", StandInFor(&::WinUsb_Initialize)},
            {"WinUsb_Free", StandInFor(&::WinUsb_Free)},
            {"WinUsb_GetDescriptor", StandInFor(&::WinUsb_GetDescriptor)},
            {"WinUsb_ControlTransfer", StandInFor(&::WinUsb_ControlTransfer)},
            {"WinUsb_QueryInterfaceSettings", StandInFor(&::WinUsb_QueryInterfaceSettings)},
            {"WinUsb_QueryPipe", StandInFor(&::WinUsb_QueryPipe)},
            {"WinUsb_SetPipePolicy", StandInFor(&::WinUsb_SetPipePolicy)},
            {"WinUsb_ReadPipe", StandInFor(&::WinUsb_ReadPipe)},
            {"WinUsb_WritePipe", StandInFor(&::WinUsb_WritePipe)},
            {"WinUsb_GetOverlappedResult", StandInFor(&::WinUsb_GetOverlappedResult)},
            {"WinUsb_AbortPipe", StandInFor(&::WinUsb_AbortPipe)},
        };
        for (const auto& entry : exports) {
            if (std::strcmp(entry.name, name) == 0) {
                return entry.function;
            }
        }
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void Release(HMODULE) override {}
    bool HostIsWine() override { return m_hostIsWine; }

private:
    bool m_hostIsWine;
};

struct ProbeCase {
    const char* name;
    bool hostIsWine;
    bool functionsAreStubs;
    std::uint32_t loadError;
    bool called;
};

class WindowsWinUsbProbe : public ::testing::TestWithParam<ProbeCase> {};

// On Windows nothing of the library is called before a device is opened, even if calling it would end
// the process; only on Wine are the functions tried once, and Wine's stubs make every call report 120.
TEST_P(WindowsWinUsbProbe, LibraryIsCalledAtStartOnlyOnWine) {
    const ProbeCase& c = GetParam();
    Seen().calls = 0;
    Seen().actAsStub = c.functionsAreStubs;
    CStandInLoader loader(c.hostIsWine);
    Windows::CIoRecords records;
    Windows::CWindowsSync sync;
    Windows::CWindowsFiles files(sync, records);
    Windows::CWindowsWinUsb winUsb(L"winusb.dll", sync, files, records, &loader);
    EXPECT_EQ(winUsb.LoadError(), c.loadError);
    EXPECT_EQ(Seen().calls.load() > 0, c.called) << Seen().calls.load();
    Seen().actAsStub = false;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, WindowsWinUsbProbe,
    ::testing::Values(ProbeCase{"Windows", false, false, kErrorSuccess, false},
                      ProbeCase{"WindowsWithFaultyLibrary", false, true, kErrorSuccess, false},
                      ProbeCase{"Wine", true, false, kErrorSuccess, true},
                      ProbeCase{"WineWithStubs", true, true, ERROR_CALL_NOT_IMPLEMENTED, true}),
    [](const ::testing::TestParamInfo<ProbeCase>& param) { return param.param.name; });

TEST(WindowsWinUsb, InitializeNeedsAFileOpenedForOverlappedReadAndWrite) {
    Windows::CWindowsUsbPlatform platform;
    if (platform.WinUsbLoadError() != kErrorSuccess) {
        GTEST_SKIP() << "this system's winusb.dll cannot be called: " << platform.WinUsbLoadError();
    }
    CTestPipe pipe;
    ASSERT_TRUE(pipe.Valid());
    FileHandle file = FileHandle::Invalid;
    ASSERT_EQ(platform.DeviceFiles().OpenDeviceFile(pipe.path, kAccessRead | kAccessWrite, false, &file),
              kErrorSuccess);
    WinUsbHandle handle = WinUsbHandle::Invalid;
    EXPECT_EQ(platform.WinUsb().Initialize(file, &handle), kErrorInvalidHandle);
    EXPECT_EQ(platform.WinUsb().Initialize(static_cast<FileHandle>(4242), &handle), kErrorInvalidHandle);
    EXPECT_EQ(handle, WinUsbHandle::Invalid);
    EXPECT_EQ(platform.DeviceFiles().CloseDeviceFile(file), kErrorSuccess);
}

// The system's own winusb.dll: either every function works, or (Wine, which exports functions it does
// not implement) every call reports ERROR_CALL_NOT_IMPLEMENTED instead of ending the process. A device
// file that WinUSB does not serve (here a pipe) is refused by the system, and the transport reports it.
TEST(WindowsWinUsb, SystemLibraryServesOrReportsWhatItLacks) {
    Windows::CWindowsUsbPlatform platform;
    const std::uint32_t loadError = platform.WinUsbLoadError();
    EXPECT_TRUE(loadError == kErrorSuccess || loadError == ERROR_CALL_NOT_IMPLEMENTED) << loadError;
    RecordProperty("WinUsbLoadError", std::to_string(loadError));
    CTestPipe pipe;
    ASSERT_TRUE(pipe.Valid());
    FileHandle file = FileHandle::Invalid;
    ASSERT_EQ(platform.DeviceFiles().OpenDeviceFile(pipe.path, kAccessRead | kAccessWrite, true, &file),
              kErrorSuccess);
    WinUsbHandle handle = WinUsbHandle::Invalid;
    const std::uint32_t error = platform.WinUsb().Initialize(file, &handle);
    if (loadError != kErrorSuccess) {
        EXPECT_EQ(error, loadError);
    } else {
        EXPECT_NE(error, kErrorSuccess);
    }
    EXPECT_EQ(handle, WinUsbHandle::Invalid);
    RecordProperty("WinUsbInitializeOnPipe", std::to_string(error));
    std::uint32_t transferred = 0;
    std::uint8_t buffer[4];
    const std::uint32_t unknown = loadError != kErrorSuccess ? loadError : kErrorInvalidHandle;
    EXPECT_EQ(
        platform.WinUsb().ControlTransfer(handle, UsbSetupPacket{}, buffer, sizeof(buffer), &transferred),
        unknown);
    EXPECT_EQ(platform.DeviceFiles().CloseDeviceFile(file), kErrorSuccess);
}

} // namespace
