// What the WinUSB backend hands the system: a stand-in library records the calls, so that the pipe
// policies the transport sets at open and the abort of a write that outlived its bound are seen as the
// system gets them (Wine's own library implements neither).
#include "WindowsFiles.h"
#include "WindowsIoRecords.h"
#include "WindowsModuleLoader.h"
#include "WindowsSync.h"
#include "WindowsTestPipe.h"
#include "WindowsWinUsb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

namespace {

using namespace Platform;

const WINUSB_INTERFACE_HANDLE kInterface = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(0x5A5A);

// One call as the library received it. The value is kept as bytes, so equality compares contents
// and not the caller's pointers.
struct SystemCall {
    WINUSB_INTERFACE_HANDLE handle;
    UCHAR pipe;
    ULONG policy; // 0 for an abort
    std::vector<std::uint8_t> value;
    bool operator==(const SystemCall& other) const {
        return handle == other.handle && pipe == other.pipe && policy == other.policy && value == other.value;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SystemCall. It prints the size of the value and not its bytes: two calls that differ only in
// those bytes look alike in a failure message.
void PrintTo(const SystemCall& call, std::ostream* out) {
    *out << "pipe " << int(call.pipe) << " policy " << call.policy << " of " << call.value.size() << " bytes"
         << (call.handle == kInterface ? "" : " on another interface");
}

std::vector<SystemCall>& Calls() {
    static std::vector<SystemCall> calls;
    return calls;
}

BOOL WINAPI Initialize(HANDLE, PWINUSB_INTERFACE_HANDLE handle) {
    *handle = kInterface;
    return TRUE;
}
BOOL WINAPI Free(WINUSB_INTERFACE_HANDLE) {
    return TRUE;
}
BOOL WINAPI SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG policy, ULONG length,
                          PVOID value) {
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    // The bytes are copied because the pointer belongs to the caller and need not outlive this
    // call.
    Calls().push_back(SystemCall{handle, pipe, policy, std::vector<std::uint8_t>(bytes, bytes + length)});
    return TRUE;
}
BOOL WINAPI AbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
    Calls().push_back(SystemCall{handle, pipe, 0, {}});
    return TRUE;
}
// Everything else the backend resolves exists and refuses.
template <typename Function> struct Refusing;
// The partial specialization takes the argument list from the pointer type, so Call has the
// signature and calling convention of the function it replaces.
template <typename... Args> struct Refusing<BOOL(WINAPI*)(Args...)> {
    static BOOL WINAPI Call(Args...) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
};
// The argument serves only to deduce the type; the real WinUSB function is never called.
template <typename Function> FARPROC Refuse(Function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Refusing<Function>::Call));
}
template <typename Function> FARPROC Export(Function function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

class CRecordingLoader : public Windows::IModuleLoader {
public:
    // The test program's own module serves as a non-null library handle. GetModuleHandleW adds no
    // reference, which is why Release has nothing to give back.
    HMODULE LoadSystemLibrary(const wchar_t*) override { return GetModuleHandleW(nullptr); }
    // This member hides the free function template of the same name, so the table has to write
    // ::Export to reach it.
    FARPROC Export(HMODULE, const char* name) override {
        const struct {
            const char* name;
            FARPROC function;
        } exports[] = {
            {"WinUsb_Initialize", ::Export(&Initialize)},
            {"WinUsb_Free", ::Export(&Free)},
            {"WinUsb_GetDescriptor", Refuse(&::WinUsb_GetDescriptor)},
            {"WinUsb_ControlTransfer", Refuse(&::WinUsb_ControlTransfer)},
            {"WinUsb_QueryInterfaceSettings", Refuse(&::WinUsb_QueryInterfaceSettings)},
            {"WinUsb_QueryPipe", Refuse(&::WinUsb_QueryPipe)},
            {"WinUsb_SetPipePolicy", ::Export(&SetPipePolicy)},
            {"WinUsb_ReadPipe", Refuse(&::WinUsb_ReadPipe)},
            {"WinUsb_WritePipe", Refuse(&::WinUsb_WritePipe)},
            {"WinUsb_GetOverlappedResult", Refuse(&::WinUsb_GetOverlappedResult)},
            {"WinUsb_AbortPipe", ::Export(&AbortPipe)},
        };
        for (const auto& entry : exports) {
            if (std::strcmp(entry.name, name) == 0) {
                return entry.function;
            }
        }
        // The error GetProcAddress leaves for a name that a library does not export.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void Release(HMODULE) override {}
    // As on Windows: nothing is called before an interface exists.
    bool HostIsWine() override { return false; }
};

TEST(WindowsWinUsbSeams, PipePoliciesAndAbortsReachTheSystemAsGiven) {
    Calls().clear();
    CRecordingLoader loader;
    Windows::CIoRecords records;
    Windows::CWindowsSync sync;
    Windows::CWindowsFiles files(sync, records);
    // Locals are destroyed in reverse order, so the loader, records, sync and files given to the
    // backend outlive it.
    Windows::CWindowsWinUsb winUsb(L"winusb.dll", sync, files, records, &loader);
    ASSERT_EQ(winUsb.LoadError(), kErrorSuccess);
    WindowsTest::CTestPipe pipe;
    ASSERT_TRUE(pipe.Valid());
    FileHandle file = FileHandle::Invalid;
    ASSERT_EQ(files.OpenDeviceFile(pipe.path, kAccessRead | kAccessWrite, true, &file), kErrorSuccess);
    WinUsbHandle handle = WinUsbHandle::Invalid;
    ASSERT_EQ(winUsb.Initialize(file, &handle), kErrorSuccess);

    const std::uint8_t on[] = {1};
    const std::uint8_t off[] = {0};
    // Little-endian 0x1388, which is 5000 milliseconds.
    const std::uint8_t fiveSeconds[] = {0x88, 0x13, 0, 0};
    const struct {
        std::uint8_t pipe;
        std::uint32_t policy;
        const std::uint8_t* value;
        std::uint32_t length;
        // The constant of the Windows headers that has to arrive when the platform's own constant
        // is passed in.
        ULONG system;
    } policies[] = {
        {0x01, kPipePolicyShortPacketTerminate, on, 1, SHORT_PACKET_TERMINATE},
        {0x01, kPipePolicyTransferTimeout, fiveSeconds, 4, PIPE_TRANSFER_TIMEOUT},
        {0x81, kPipePolicyAutoClearStall, on, 1, AUTO_CLEAR_STALL},
        {0x82, kPipePolicyAutoClearStall, on, 1, AUTO_CLEAR_STALL},
        {0x81, kPipePolicyRawIo, off, 1, RAW_IO},
    };
    std::vector<SystemCall> expected;
    for (const auto& p : policies) {
        EXPECT_EQ(winUsb.SetPipePolicy(handle, p.pipe, p.policy, p.length, p.value), kErrorSuccess);
        expected.push_back(
            SystemCall{kInterface, p.pipe, p.system, std::vector<std::uint8_t>(p.value, p.value + p.length)});
    }
    EXPECT_EQ(winUsb.AbortPipe(handle, 0x01), kErrorSuccess);
    expected.push_back(SystemCall{kInterface, 0x01, 0, {}});
    // Comparing the whole lists also checks the order of the calls and that no extra ones were
    // made.
    EXPECT_EQ(Calls(), expected);

    EXPECT_EQ(winUsb.Free(handle), kErrorSuccess);
    EXPECT_EQ(winUsb.AbortPipe(handle, 0x01), kErrorInvalidHandle);
    EXPECT_EQ(Calls().size(), expected.size()) << "a freed interface reaches nothing";
    EXPECT_EQ(files.CloseDeviceFile(file), kErrorSuccess);
}

} // namespace
