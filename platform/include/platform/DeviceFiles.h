#pragma once
// Device interfaces, device files and completion queues: how the USB transport finds the instrument's
// device paths, opens them and moves data through the maker's own driver.
//
// Threads: enumeration and opening/closing run on the GUI thread; reads, writes, I/O control requests and
// overlapped results may be asked for from any thread; GetQueuedCompletion runs on the transport's
// completion thread. Every member returns a system error number (SystemError.h), 0 on success.
//
// Completion of an overlapped operation (ReadFile, WriteFile here, ReadPipe and WritePipe in WinUsb.h),
// in this order: the record's status and transferred count are stored; the record's event, if any, is
// signalled; if the file is attached to a completion queue, one packet naming the record is queued.
// This holds also for an operation that completed at once (the call returned 0).
//
// A device that has been unplugged (or has left the bus to reboot) fails every operation on files opened
// before with kErrorDeviceNotConnected, and its operations in flight complete with it.
#include "platform/Guid.h"
#include "platform/Overlapped.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

enum class InterfaceSetHandle : std::uint64_t { Invalid = 0 };
enum class FileHandle : std::uint64_t { Invalid = 0 };
enum class CompletionQueueHandle : std::uint64_t { Invalid = 0 };

// Access rights of a device file.
constexpr std::uint32_t kAccessRead = 0x1;
constexpr std::uint32_t kAccessWrite = 0x2;

// Finding the device interfaces that are present now.
class IDeviceInterfaces {
public:
    virtual ~IDeviceInterfaces() = default;

    // GUI thread. Takes a snapshot of the present interfaces of one class; later arrivals and removals do
    // not change it. Sets *set only on success.
    virtual std::uint32_t GetPresentInterfaces(const Guid& interfaceClass, InterfaceSetHandle* set) = 0;
    // GUI thread. 0 if the snapshot has a member `index` (from 0), kErrorNoMoreItems past the last.
    virtual std::uint32_t EnumInterface(InterfaceSetHandle set, std::uint32_t index) = 0;
    // GUI thread. Copies member `index`'s device path with its terminating zero into path. *required
    // receives the characters needed including the terminator; with a capacity below that (path may then
    // be null) kErrorInsufficientBuffer and nothing is copied.
    virtual std::uint32_t GetInterfacePath(InterfaceSetHandle set, std::uint32_t index, wchar_t* path,
                                           std::size_t capacity, std::size_t* required) = 0;
    // GUI thread. Releases the snapshot.
    virtual std::uint32_t DestroyInterfaceSet(InterfaceSetHandle set) = 0;
};

// Device files: reads and writes through the maker's own driver, its I/O control requests, and the
// file itself, which the WinUSB-style driver (WinUsb.h) is started on.
class IDeviceFiles {
public:
    virtual ~IDeviceFiles() = default;

    // GUI thread. Opens the device at path for exclusive use with the given access (kAccessRead,
    // kAccessWrite); `overlapped` allows asynchronous reads and writes. Paths compare exactly (letter case
    // counts). A path that is open already, in this program or another, fails with kErrorAccessDenied; a
    // path that is not present with kErrorFileNotFound. Sets *file only on success.
    virtual std::uint32_t OpenDeviceFile(const std::wstring& path, std::uint32_t access, bool overlapped,
                                         FileHandle* file) = 0;
    // GUI thread. Closes the file; operations still in flight complete with kErrorOperationAborted first.
    virtual std::uint32_t CloseDeviceFile(FileHandle file) = 0;

    // Starts reading one bulk transfer of at most `size` bytes into buffer. With a record: returns
    // kErrorIoPending (completion as described above) or 0 when done at once (*transferred set, and the
    // completion still delivered), or an error (nothing delivered). Without a record: blocks until done.
    virtual std::uint32_t ReadFile(FileHandle file, std::uint8_t* buffer, std::uint32_t size,
                                   std::uint32_t* transferred, Overlapped* overlapped) = 0;
    // Starts writing one bulk transfer; as ReadFile. The data must stay valid until completion.
    virtual std::uint32_t WriteFile(FileHandle file, const std::uint8_t* data, std::uint32_t size,
                                    std::uint32_t* transferred, Overlapped* overlapped) = 0;
    // The result of an operation started with `overlapped`: its status (0 or the error it completed
    // with) and *transferred. While it is in flight: kErrorIoIncomplete without `wait`, otherwise blocks
    // until it completes.
    virtual std::uint32_t GetOverlappedResult(FileHandle file, Overlapped* overlapped,
                                              std::uint32_t* transferred, bool wait) = 0;
    // Completes every operation in flight on the file with kErrorOperationAborted.
    virtual std::uint32_t CancelIo(FileHandle file) = 0;
    // One request to the device's driver (MakerDriver.h lists the codes). *returned receives the output
    // bytes written. Synchronous.
    virtual std::uint32_t DeviceIoControl(FileHandle file, std::uint32_t code, const std::uint8_t* input,
                                          std::uint32_t inputSize, std::uint8_t* output,
                                          std::uint32_t outputCapacity, std::uint32_t* returned) = 0;
};

// A completion packet: the key the file was attached with, the bytes transferred and the record of the
// completed operation (null for a packet posted with PostCompletion without one).
struct CompletionPacket {
    std::uint32_t transferred = 0;
    std::uint64_t key = 0;
    Overlapped* overlapped = nullptr;
};

// Completion queues: the completions of many files collected by one waiting thread.
class ICompletionQueues {
public:
    virtual ~ICompletionQueues() = default;

    // Creates an empty queue. Sets *queue only on success.
    virtual std::uint32_t CreateCompletionQueue(CompletionQueueHandle* queue) = 0;
    // Destroys the queue with any packets left in it. No thread may be waiting on it.
    virtual std::uint32_t CloseCompletionQueue(CompletionQueueHandle queue) = 0;
    // GUI thread. From now on every overlapped operation completed on `file` queues a packet with `key`.
    // A file is attached at most once and stays attached until it is closed.
    virtual std::uint32_t AttachFile(CompletionQueueHandle queue, FileHandle file, std::uint64_t key) = 0;
    // Queues a packet of the caller's own (for example to wake and stop the waiting thread).
    virtual std::uint32_t PostCompletion(CompletionQueueHandle queue, const CompletionPacket& packet) = 0;
    // Blocks until a packet is queued or timeoutMs (kInfinite: never) has passed, and takes it, oldest
    // first. Returns 0 with the packet when its operation succeeded (or it was posted); the operation's
    // error with the packet when it failed; an error with packet->overlapped null when no packet came
    // (kErrorWaitTimeout, or a failure of the wait itself).
    virtual std::uint32_t GetQueuedCompletion(CompletionQueueHandle queue, std::uint32_t timeoutMs,
                                              CompletionPacket* packet) = 0;
};

} // namespace Platform
