#pragma once
// Faults of the virtual platform: any call of the platform contracts can be made to fail with a chosen
// system error, and a transfer can be made to complete with one.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Platform {
namespace Virtual {

enum class VirtualCall {
    // ISync
    CreateEventObject,
    SetEvent,
    ResetEvent,
    WaitForAny, // detail: the number of events waited on
    StartThread,
    // ICompletionQueues
    CreateCompletionQueue,
    AttachFile,
    PostCompletion,
    GetQueuedCompletion,
    // IDeviceInterfaces
    GetPresentInterfaces,
    EnumInterface,
    GetInterfacePath,
    // IDeviceFiles
    OpenDeviceFile,
    CloseDeviceFile,
    ReadFile,
    WriteFile,
    GetOverlappedResult,
    CancelIo,
    DeviceIoControl, // detail: the control code
    // IWinUsb
    WinUsbInitialize,
    WinUsbFree,
    WinUsbGetDescriptor,   // detail: the descriptor type
    WinUsbControlTransfer, // detail: bRequest
    WinUsbQueryInterfaceSettings,
    WinUsbQueryPipe,
    WinUsbSetPipePolicy,
    WinUsbReadPipe,  // detail: the pipe id
    WinUsbWritePipe, // detail: the pipe id
    WinUsbGetOverlappedResult,
    WinUsbAbortPipe,
    WinUsbSetCompletionHook,
    // INotificationSource
    CreateMessageWindow,
    DestroyMessageWindow,
    PostWindowMessage,
    RegisterFileNotification,
    // IExecutionState (fails by returning 0; the error is not used)
    SetThreadExecutionState,
    // Not calls: a bulk or interrupt transfer that was started well completes with the error (a read
    // still carries the data it received). detail: the endpoint address of the pipe (also for the reads
    // and writes of the maker's driver). A write given kErrorIoPending never completes: the device does
    // not take it, and only an abort, a cancel or closing the file ends it.
    CompleteRead,
    CompleteWrite,
};

// Fail `times` calls (kEvery: all) of `call` whose detail matches (when given), after letting `skip`
// matching calls pass.
struct FaultRule {
    static constexpr int kEvery = -1;
    VirtualCall call = VirtualCall::CreateEventObject;
    std::uint32_t error = 0;
    std::optional<std::uint64_t> detail;
    unsigned skip = 0;
    int times = 1;
};

// Thread-safe: the backend consults it from every thread.
class CVirtualFaults {
public:
    void Add(const FaultRule& rule);
    void Clear();
    // Backend side: counts the call and returns the error of the first rule that fires, or 0.
    std::uint32_t Take(VirtualCall call, std::uint64_t detail = 0);
    // How many times `call` was made (with that detail, when given) since construction.
    unsigned Count(VirtualCall call, std::optional<std::uint64_t> detail = std::nullopt) const;

private:
    mutable std::mutex m_mutex;
    std::vector<FaultRule> m_rules;
    std::map<std::pair<VirtualCall, std::uint64_t>, unsigned> m_made;
};

} // namespace Virtual
} // namespace Platform
