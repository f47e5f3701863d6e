/*
 * Loads the WinUSB library at run time and offers its calls behind handles of the program's own.
 * The constructor resolves the exports, and under Wine also tries them out; if either step fails,
 * the error is kept and the calls that need the library return it instead of touching a null
 * pointer. Initialize turns an open file into an interface in a table, and later calls look their
 * handle up there first. Transfers either block or run through a record in the shared CIoRecords,
 * which GetOverlappedResult completes. Freeing an interface, or destroying the object, first
 * aborts and waits for the transfers still running on it.
 */
#include "WindowsWinUsb.h"

#include "platform/SystemError.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Platform::Windows {

namespace {

// The pointer type comes from the member being filled, so the compiler cannot check that the name
// and the member belong together. A missing export leaves the member null.
template <typename Function>
bool Resolve(IModuleLoader& loader, HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(loader.Export(library, name)));
    return function != nullptr;
}

// Wine exports functions it does not implement; calling one raises this exception, which cannot be
// continued, and would end the process.
constexpr DWORD kUnimplementedStubException = 0x80000100;
constexpr DWORD kProbeCompleted = 0;
constexpr DWORD kProbeHitStub = 1;

// Thread 0 means that no probe is running: it is never the ID of a real thread, so the handler
// then matches nobody.
struct ProbeState {
    std::atomic<DWORD> thread{0};
    const WinUsbFunctions* functions = nullptr;
};

// The probe thread's state; only one probe runs at a time.
ProbeState& Probe() {
    // A vectored handler receives only the exception and no parameter of its own, so it has to
    // find the probe's thread through static state.
    static ProbeState state;
    return state;
}

// The handler sees exceptions from all threads of the process while it is installed. Both the code
// and the thread must match, otherwise a stub called elsewhere would end a thread that may hold
// locks or memory.
LONG CALLBACK EndProbeOnStub(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == kUnimplementedStubException &&
        GetCurrentThreadId() == Probe().thread.load()) {
        // The probe thread holds nothing: it ends here instead of unwinding.
        ExitThread(kProbeHitStub);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI CallEveryFunction(LPVOID parameter) {
    const WinUsbFunctions& f = *static_cast<const WinUsbFunctions*>(parameter);
    // Stored before the first call below, because the handler recognises the probe only by this
    // ID.
    Probe().thread.store(GetCurrentThreadId());
    // Each call names no interface, which a real implementation refuses at once.
    WINUSB_INTERFACE_HANDLE none = nullptr;
    UCHAR byte = 0;
    ULONG count = 0;
    OVERLAPPED overlapped{};
    USB_INTERFACE_DESCRIPTOR descriptor{};
    WINUSB_PIPE_INFORMATION pipe{};
    DWORD transferred = 0;
    // Results are ignored, since it only matters that each call returns. The first stub ends the
    // thread with kProbeHitStub, and the calls after it are not made.
    f.initialize(INVALID_HANDLE_VALUE, &none);
    f.getDescriptor(nullptr, 0, 0, 0, &byte, 1, &count);
    f.controlTransfer(nullptr, WINUSB_SETUP_PACKET{}, &byte, 1, &count, nullptr);
    f.queryInterfaceSettings(nullptr, 0, &descriptor);
    f.queryPipe(nullptr, 0, 0, &pipe);
    f.setPipePolicy(nullptr, 0, 0, 1, &byte);
    f.readPipe(nullptr, 0x81, &byte, 1, &count, nullptr);
    f.writePipe(nullptr, 0x01, &byte, 1, &count, nullptr);
    // FALSE keeps this from waiting for an operation that was never started.
    f.getOverlappedResult(nullptr, &overlapped, &transferred, FALSE);
    f.abortPipe(nullptr, 0x81);
    f.free(nullptr);
    return kProbeCompleted;
}

// Whether every function can be called: each is called once, on a thread of its own, with no interface.
std::uint32_t ProbeFunctions(const WinUsbFunctions& functions) {
    // The handler and the probe's state belong to the whole process, so two objects constructed at
    // once must take turns.
    static std::mutex probing;
    std::lock_guard<std::mutex> lock(probing);
    // The 1 puts this handler first in the chain, ahead of those registered before it.
    PVOID handler = AddVectoredExceptionHandler(1, EndProbeOnStub);
    if (handler == nullptr) {
        return GetLastError();
    }
    // The thread reads the caller's table through a bare pointer. The wait without a limit below
    // keeps that table alive for as long as the thread uses it.
    HANDLE thread =
        CreateThread(nullptr, 0, CallEveryFunction, const_cast<WinUsbFunctions*>(&functions), 0, nullptr);
    // Starts as a failure, so that an exit code that cannot be read does not count as a completed
    // probe.
    DWORD result = kProbeHitStub;
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        GetExitCodeThread(thread, &result);
        CloseHandle(thread);
    }
    Probe().thread.store(0);
    // Removed only after the thread has ended, as a stub hit without the handler would end the
    // process.
    RemoveVectoredExceptionHandler(handler);
    if (thread == nullptr) {
        return GetLastError();
    }
    return result == kProbeCompleted ? ERROR_SUCCESS : ERROR_CALL_NOT_IMPLEMENTED;
}

} // namespace

// Nothing is thrown: a failure stays in m_loadError for the later calls to return. Without a
// loader from the caller the object uses its own, and a loader passed in must outlive it, because
// the destructor still releases the library through it.
CWindowsWinUsb::CWindowsWinUsb(const std::wstring& library, CWindowsSync& sync, CWindowsFiles& files,
                               CIoRecords& records, IModuleLoader* loader)
    : m_sync(sync), m_files(files), m_records(records), m_loader(loader ? *loader : m_systemLoader) {
    m_library = m_loader.LoadSystemLibrary(library.c_str());
    if (m_library == nullptr) {
        m_loadError = GetLastError();
        return;
    }
    // The chain stops at the first missing export, so the last error read below belongs to that
    // one.
    WinUsbFunctions& f = m_functions;
    const bool all =
        Resolve(m_loader, m_library, "WinUsb_Initialize", f.initialize) &&
        Resolve(m_loader, m_library, "WinUsb_Free", f.free) &&
        Resolve(m_loader, m_library, "WinUsb_GetDescriptor", f.getDescriptor) &&
        Resolve(m_loader, m_library, "WinUsb_ControlTransfer", f.controlTransfer) &&
        Resolve(m_loader, m_library, "WinUsb_QueryInterfaceSettings", f.queryInterfaceSettings) &&
        Resolve(m_loader, m_library, "WinUsb_QueryPipe", f.queryPipe) &&
        Resolve(m_loader, m_library, "WinUsb_SetPipePolicy", f.setPipePolicy) &&
        Resolve(m_loader, m_library, "WinUsb_ReadPipe", f.readPipe) &&
        Resolve(m_loader, m_library, "WinUsb_WritePipe", f.writePipe) &&
        Resolve(m_loader, m_library, "WinUsb_GetOverlappedResult", f.getOverlappedResult) &&
        Resolve(m_loader, m_library, "WinUsb_AbortPipe", f.abortPipe);
    if (!all) {
        // A loader may fail without setting an error. The fallback keeps m_loadError from staying
        // 0, which would count as a successful load.
        m_loadError = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_PROC_NOT_FOUND;
    } else if (m_loader.HostIsWine()) {
        // On Windows every export is implemented, and calling one with no interface would only risk an
        // access violation inside the library: nothing is called there until a real handle exists.
        m_loadError = ProbeFunctions(m_functions);
    }
    if (m_loadError != 0) {
        // A partly filled or refused table is emptied as a whole. The library stays loaded until
        // the destructor.
        m_functions = WinUsbFunctions{};
    }
}

CWindowsWinUsb::~CWindowsWinUsb() {
    // The interfaces go before the library, since Finish calls functions that live in it. After a
    // failed load there are none, because Initialize refuses to add any.
    for (const Interface& found : m_interfaces.TakeAll()) {
        Finish(found);
    }
    if (m_library != nullptr) {
        m_loader.Release(m_library);
    }
}

// The load error comes first, because the function pointers are null in that case. On success the
// caller works with its own copy of the entry and not with the table's.
std::uint32_t CWindowsWinUsb::Lookup(WinUsbHandle handle, Interface& found) const {
    if (m_loadError != 0) {
        return m_loadError;
    }
    return m_interfaces.Get(static_cast<std::uint64_t>(handle), found) ? kErrorSuccess : kErrorInvalidHandle;
}

std::uint32_t CWindowsWinUsb::Initialize(FileHandle file, WinUsbHandle* handle) {
    if (m_loadError != 0) {
        return m_loadError;
    }
    FileEntry entry;
    // The file must have been opened for overlapped I/O and with exactly read and write access. A
    // file opened only for reading is refused here, before the system is asked.
    if (handle == nullptr || !m_files.Find(file, entry) || !entry.overlapped ||
        entry.access != (kAccessRead | kAccessWrite)) {
        return kErrorInvalidHandle;
    }
    Interface created;
    // The file handle is kept so that Finish can find this interface's records. It is not taken
    // over: Finish frees only the WinUSB handle, and the file is closed elsewhere.
    created.file = entry.handle;
    if (!m_functions.initialize(entry.handle, &created.handle)) {
        return GetLastError();
    }
    *handle = static_cast<WinUsbHandle>(m_interfaces.Add(created));
    return kErrorSuccess;
}

void CWindowsWinUsb::Finish(const Interface& found) {
    // Operations in flight end as aborted before the interface goes.
    std::vector<IoRecord*> inFlight = m_records.InFlight(found.file, found.handle);
    // A pipe with several transfers in flight is aborted once for each of them, which does no
    // harm.
    for (IoRecord* record : inFlight) {
        m_functions.abortPipe(found.handle, record->pipe);
    }
    // Aborting only requests the end. The system may write to a record until its transfer is
    // really over, so each one is waited for and then completed with its final status, normally an
    // aborted one.
    for (IoRecord* record : inFlight) {
        DWORD count = 0;
        const BOOL done = m_functions.getOverlappedResult(found.handle, &record->system, &count, TRUE);
        CIoRecords::Complete(*record, done ? kErrorSuccess : GetLastError(), count);
    }
    // Comes last, because both loops above still need the handle.
    m_functions.free(found.handle);
}

std::uint32_t CWindowsWinUsb::Free(WinUsbHandle handle) {
    if (m_loadError != 0) {
        return m_loadError;
    }
    Interface found;
    // Taken out of the table before the teardown, so a second Free or a new call with this handle
    // finds nothing and gets an invalid handle error.
    if (!m_interfaces.Remove(static_cast<std::uint64_t>(handle), found)) {
        return kErrorInvalidHandle;
    }
    Finish(found);
    return kErrorSuccess;
}

std::uint32_t CWindowsWinUsb::GetDescriptor(WinUsbHandle handle, std::uint8_t type, std::uint8_t index,
                                            std::uint16_t language, std::uint8_t* buffer,
                                            std::uint32_t capacity, std::uint32_t* transferred) {
    Interface found;
    if (const std::uint32_t error = Lookup(handle, found)) {
        return error;
    }
    if (buffer == nullptr || transferred == nullptr) {
        return kErrorInvalidParameter;
    }
    ULONG count = 0;
    // The count goes to a local first, so the caller's value changes only on success.
    if (!m_functions.getDescriptor(found.handle, type, index, language, buffer, capacity, &count)) {
        return GetLastError();
    }
    *transferred = count;
    return kErrorSuccess;
}

std::uint32_t CWindowsWinUsb::ControlTransfer(WinUsbHandle handle, const UsbSetupPacket& setup,
                                              std::uint8_t* buffer, std::uint32_t capacity,
                                              std::uint32_t* transferred) {
    Interface found;
    if (const std::uint32_t error = Lookup(handle, found)) {
        return error;
    }
    // A null buffer is fine for a request without a data stage, where the capacity is 0.
    if (transferred == nullptr || (buffer == nullptr && capacity != 0)) {
        return kErrorInvalidParameter;
    }
    WINUSB_SETUP_PACKET packet{};
    packet.RequestType = setup.requestType;
    packet.Request = setup.request;
    packet.Value = setup.value;
    packet.Index = setup.index;
    packet.Length = setup.length;
    // The top bit of the request type gives the direction in USB: 0x80 reads from the device, 0x00
    // writes to it.
    const bool deviceToHost = (setup.requestType & 0x80) != 0;
    // A request for 255 bytes into a buffer of 18 goes out asking for 18. The cast loses nothing,
    // as the capacity is below a 16-bit length here.
    if (deviceToHost && packet.Length > capacity) {
        // The device may send no more than the buffer holds.
        packet.Length = static_cast<USHORT>(capacity);
    }
    const ULONG length = deviceToHost ? packet.Length : std::min<ULONG>(capacity, packet.Length);
    ULONG count = 0;
    if (!m_functions.controlTransfer(found.handle, packet, buffer, length, &count, nullptr)) {
        return GetLastError();
    }
    *transferred = count;
    return kErrorSuccess;
}

std::uint32_t CWindowsWinUsb::QueryInterfaceSettings(WinUsbHandle handle, std::uint8_t alternate,
                                                     UsbInterfaceDescriptor* descriptor) {
    Interface found;
    if (const std::uint32_t error = Lookup(handle, found)) {
        return error;
    }
    if (descriptor == nullptr) {
        return kErrorInvalidParameter;
    }
    // Read into the system's structure first, so a failed query leaves the caller's descriptor as
    // it was.
    USB_INTERFACE_DESCRIPTOR read{};
    if (!m_functions.queryInterfaceSettings(found.handle, alternate, &read)) {
        return GetLastError();
    }
    descriptor->interfaceNumber = read.bInterfaceNumber;
    descriptor->alternateSetting = read.bAlternateSetting;
    descriptor->endpointCount = read.bNumEndpoints;
    descriptor->interfaceClass = read.bInterfaceClass;
    descriptor->interfaceSubClass = read.bInterfaceSubClass;
    descriptor->interfaceProtocol = read.bInterfaceProtocol;
    descriptor->interfaceString = read.iInterface;
    return kErrorSuccess;
}

std::uint32_t CWindowsWinUsb::QueryPipe(WinUsbHandle handle, std::uint8_t alternate, std::uint8_t pipeIndex,
                                        UsbPipeInfo* pipe) {
    Interface found;
    if (const std::uint32_t error = Lookup(handle, found)) {
        return error;
    }
    if (pipe == nullptr) {
        return kErrorInvalidParameter;
    }
    WINUSB_PIPE_INFORMATION read{};
    // The index counts from 0 up to the endpoint count that QueryInterfaceSettings reports. The
    // pipe ID that comes back is the endpoint's address, such as 0x81, and is what the transfer
    // calls expect.
    if (!m_functions.queryPipe(found.handle, alternate, pipeIndex, &read)) {
        return GetLastError();
    }
    switch (read.PipeType) {
    case UsbdPipeTypeControl:
        pipe->type = UsbPipeType::Control;
        break;
    case UsbdPipeTypeIsochronous:
        pipe->type = UsbPipeType::Isochronous;
        break;
    case UsbdPipeTypeBulk:
        pipe->type = UsbPipeType::Bulk;
        break;
    case UsbdPipeTypeInterrupt:
        pipe->type = UsbPipeType::Interrupt;
        break;
    }
    pipe->pipeId = read.PipeId;
    pipe->maxPacketSize = read.MaximumPacketSize;
    pipe->interval = read.Interval;
    return kErrorSuccess;
}

std::uint32_t CWindowsWinUsb::SetPipePolicy(WinUsbHandle handle, std::uint8_t pipeId, std::uint32_t policy,
                                            std::uint32_t valueLength, const void* value) {
    Interface found;
    if (const std::uint32_t error = Lookup(handle, found)) {
        return error;
    }
    // Only an absent value is caught here. Whether the length suits the policy is for the system
    // to judge: a transfer timeout takes 4 bytes, for example, and a switch such as automatic
    // stall clearing takes 1.
    if (value == nullptr || valueLength == 0) {
        return kErrorInvalidParameter;
    }
    // The policy number is passed on unconverted, so the two sets of values must agree.
    static_assert(kPipePolicyShortPacketTerminate == SHORT_PACKET_TERMINATE &&
                      kPipePolicyAutoClearStall == AUTO_CLEAR_STALL &&
                      kPipePolicyTransferTimeout == PIPE_TRANSFER_TIMEOUT && kPipePolicyRawIo == RAW_IO,
                  "the contract's policies are the system's");
    // The system only reads the value; its declaration lacks the const.
    if (!m_functions.setPipePolicy(found.handle, pipeId, policy, valueLength, const_cast<void*>(value))) {
        return GetLastError();
    }
    return kErrorSuccess;
}

// Serves both directions and both modes. Without an overlapped record it blocks and returns the
// result directly; with one it starts the transfer, and the buffer must then stay valid until the
// transfer has ended.
std::uint32_t CWindowsWinUsb::Transfer(Direction direction, WinUsbHandle handle, std::uint8_t pipeId,
                                       std::uint8_t* buffer, std::uint32_t size, std::uint32_t* transferred,
                                       Overlapped* overlapped) {
    Interface found;
    if (const std::uint32_t error = Lookup(handle, found)) {
        return error;
    }
    if (buffer == nullptr && size != 0) {
        return kErrorInvalidParameter;
    }
    const auto start = [&](OVERLAPPED* record, ULONG* count) -> BOOL {
        return direction == Direction::Read
                   ? m_functions.readPipe(found.handle, pipeId, buffer, size, count, record)
                   : m_functions.writePipe(found.handle, pipeId, buffer, size, count, record);
    };
    ULONG count = 0;
    if (overlapped == nullptr) {
        // WinUSB waits for a transfer without a record itself, also on a file opened for overlapped I/O.
        if (!start(nullptr, &count)) {
            return GetLastError();
        }
        if (transferred != nullptr) {
            *transferred = count;
        }
        return kErrorSuccess;
    }
    HANDLE event = nullptr;
    // The event is optional. One that is named but unknown is refused before a record is begun, so
    // nothing has to be undone.
    if (overlapped->event != EventHandle::Invalid) {
        event = m_sync.Native(overlapped->event);
        if (event == nullptr) {
            return kErrorInvalidHandle;
        }
    }
    std::uint32_t refused = kErrorSuccess;
    // The WinUSB handle and the pipe are stored with the record: Finish uses them to abort it, and
    // GetOverlappedResult to check that it is asked through the right interface. When no record is
    // given, refused holds the reason.
    IoRecord* record = m_records.Begin(overlapped, found.file, event, &refused, found.handle, pipeId);
    if (record == nullptr) {
        return refused;
    }
    // No count is requested here, because for an overlapped transfer it comes from the record, as
    // the function below reads it without waiting.
    const bool started = start(&record->system, nullptr);
    return CIoRecords::AfterStart(
        *record, started,
        [&] {
            DWORD done = 0;
            m_functions.getOverlappedResult(found.handle, &record->system, &done, FALSE);
            return done;
        },
        transferred);
}

std::uint32_t CWindowsWinUsb::ReadPipe(WinUsbHandle handle, std::uint8_t pipeId, std::uint8_t* buffer,
                                       std::uint32_t size, std::uint32_t* transferred,
                                       Overlapped* overlapped) {
    return Transfer(Direction::Read, handle, pipeId, buffer, size, transferred, overlapped);
}

std::uint32_t CWindowsWinUsb::WritePipe(WinUsbHandle handle, std::uint8_t pipeId, const std::uint8_t* data,
                                        std::uint32_t size, std::uint32_t* transferred,
                                        Overlapped* overlapped) {
    // The system only reads the data; its declaration lacks the const.
    return Transfer(Direction::Write, handle, pipeId, const_cast<std::uint8_t*>(data), size, transferred,
                    overlapped);
}

std::uint32_t CWindowsWinUsb::GetOverlappedResult(WinUsbHandle handle, Overlapped* overlapped,
                                                  std::uint32_t* transferred, bool wait) {
    if (m_loadError != 0) {
        return m_loadError;
    }
    IoRecord* record = overlapped == nullptr ? nullptr : m_records.Find(overlapped);
    // The count is required here, although it is optional when a transfer is started.
    if (record == nullptr || transferred == nullptr) {
        return kErrorInvalidParameter;
    }
    // A record that has already ended, for instance through Finish, is answered from its stored
    // result, without using the handle or asking the system again.
    if (record->inFlight.load()) {
        Interface found;
        // The handle must be the one the transfer was started on, as WinUSB is asked about the
        // record through it.
        if (!m_interfaces.Get(static_cast<std::uint64_t>(handle), found) || found.handle != record->winUsb) {
            return kErrorInvalidHandle;
        }
        DWORD count = 0;
        if (m_functions.getOverlappedResult(found.handle, &record->system, &count, wait ? TRUE : FALSE)) {
            CIoRecords::Complete(*record, kErrorSuccess, count);
        } else {
            const DWORD error = GetLastError();
            // Still running, which happens only without waiting. The record stays in flight and
            // the caller can ask again.
            if (error == ERROR_IO_INCOMPLETE) {
                return kErrorIoIncomplete;
            }
            // Any other error is the transfer's final result, so it is stored like a success and
            // returned below.
            CIoRecords::Complete(*record, error, count);
        }
    }
    *transferred = overlapped->transferred.load();
    return overlapped->status.load();
}

std::uint32_t CWindowsWinUsb::AbortPipe(WinUsbHandle handle, std::uint8_t pipeId) {
    Interface found;
    if (const std::uint32_t error = Lookup(handle, found)) {
        return error;
    }
    // Only asks the system to cancel. The records of the pipe stay in flight until
    // GetOverlappedResult or Finish completes them.
    return m_functions.abortPipe(found.handle, pipeId) ? kErrorSuccess : GetLastError();
}

// Refused in all cases, whether or not the library was loaded, so callers have to wait on events
// or ask for the result.
std::uint32_t CWindowsWinUsb::SetCompletionHook(WinUsbHandle, IPipeCompletionHook*) {
    return kErrorNotSupported;
}

} // namespace Platform::Windows
