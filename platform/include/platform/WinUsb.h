#pragma once
// The generic USB driver's interface to one device: descriptors, control transfers, the pipes of
// interface 0, pipe policy, and blocking or overlapped pipe reads and writes.
//
// A handle is started on a device file (DeviceFiles.h) that was opened with read and write access and
// overlapped I/O. Initialize, Free, QueryInterfaceSettings, QueryPipe, SetPipePolicy and
// SetCompletionHook run on the GUI thread; the other members may be called from any thread. Every member
// returns a system error number, 0 on success. Overlapped reads and writes complete as DeviceFiles.h
// describes (the record's event is signalled; a WinUSB-style handle is never attached to a completion
// queue), and where the backend offers it, also through the handle's completion hook.
#include "platform/DeviceFiles.h"

#include <cstdint>

namespace Platform {

enum class WinUsbHandle : std::uint64_t { Invalid = 0 };

// A control transfer's setup packet.
struct UsbSetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

struct UsbInterfaceDescriptor {
    std::uint8_t interfaceNumber = 0;
    std::uint8_t alternateSetting = 0;
    std::uint8_t endpointCount = 0;
    std::uint8_t interfaceClass = 0;
    std::uint8_t interfaceSubClass = 0;
    std::uint8_t interfaceProtocol = 0;
    std::uint8_t interfaceString = 0;
};

enum class UsbPipeType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct UsbPipeInfo {
    UsbPipeType type = UsbPipeType::Control;
    std::uint8_t pipeId = 0; // the endpoint address: bit 7 set for device-to-host
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

// Descriptor types of GetDescriptor.
constexpr std::uint8_t kUsbDescriptorDevice = 1;
constexpr std::uint8_t kUsbDescriptorString = 3;
constexpr std::uint8_t kUsbDeviceDescriptorLength = 18;

// Pipe policy: a write whose length is a multiple of the pipe's packet size is followed by a zero-length
// packet, so that the device sees the end of the transfer. Value: one byte, non-zero for on.
constexpr std::uint32_t kPipePolicyShortPacketTerminate = 1;
// Pipe policy of an IN pipe: a stall fails the transfer and is cleared at once, so the next read runs.
// Value: one byte.
constexpr std::uint32_t kPipePolicyAutoClearStall = 2;
// Pipe policy: a transfer not done within this many milliseconds is cancelled; 0 waits without limit.
// Value: four bytes.
constexpr std::uint32_t kPipePolicyTransferTimeout = 3;
// Pipe policy of an IN pipe: reads bypass the driver's queue (they must then be multiples of the packet
// size). Value: one byte.
constexpr std::uint32_t kPipePolicyRawIo = 7;

// Told of the overlapped operations of one handle as they complete, on the thread of the backend that
// saw the completion, so that the news need not wait for another thread to wake on the record's event.
class IPipeCompletionHook {
public:
    virtual ~IPipeCompletionHook() = default;
    // The operation started on `overlapped` (on pipe `pipeId`) has completed: its result is in the record
    // (GetOverlappedResult without waiting) and the record's event, if it names one, is signalled. Called
    // once per overlapped operation, one call at a time per handle, in the order the operations completed.
    // The hook must return soon and must not wait for an operation of the handle or call AbortPipe or
    // Free (they wait for the hook); it may post, and start operations on other records.
    virtual void OnPipeCompleted(std::uint8_t pipeId, Overlapped* overlapped) = 0;
};

class IWinUsb {
public:
    virtual ~IWinUsb() = default;

    // Starts the driver on the file and gives the handle of the device's first interface. Fails with
    // kErrorInvalidHandle on a file not opened for overlapped read and write, or an error of the device.
    virtual std::uint32_t Initialize(FileHandle file, WinUsbHandle* handle) = 0;
    // Releases the handle. Operations still in flight complete with kErrorOperationAborted first.
    virtual std::uint32_t Free(WinUsbHandle handle) = 0;

    // Reads a descriptor (device: index 0, language 0; string: its index and language) into buffer; at
    // most capacity bytes, the count in *transferred.
    virtual std::uint32_t GetDescriptor(WinUsbHandle handle, std::uint8_t type, std::uint8_t index,
                                        std::uint16_t language, std::uint8_t* buffer, std::uint32_t capacity,
                                        std::uint32_t* transferred) = 0;
    // A control transfer on endpoint 0. Device-to-host requests write at most min(length, capacity)
    // bytes into buffer. A request the device stalls fails with kErrorGenFailure. Synchronous.
    virtual std::uint32_t ControlTransfer(WinUsbHandle handle, const UsbSetupPacket& setup,
                                          std::uint8_t* buffer, std::uint32_t capacity,
                                          std::uint32_t* transferred) = 0;

    // The descriptor of alternate setting `alternate` of the interface; kErrorNoMoreItems past the last.
    virtual std::uint32_t QueryInterfaceSettings(WinUsbHandle handle, std::uint8_t alternate,
                                                 UsbInterfaceDescriptor* descriptor) = 0;
    // Pipe `pipeIndex` of that setting; kErrorNoMoreItems past the last.
    virtual std::uint32_t QueryPipe(WinUsbHandle handle, std::uint8_t alternate, std::uint8_t pipeIndex,
                                    UsbPipeInfo* pipe) = 0;
    // Sets one policy of a pipe (kPipePolicy...).
    virtual std::uint32_t SetPipePolicy(WinUsbHandle handle, std::uint8_t pipeId, std::uint32_t policy,
                                        std::uint32_t valueLength, const void* value) = 0;

    // Reads one transfer of at most `size` bytes from an IN pipe (bulk or interrupt). With a record:
    // kErrorIoPending, or 0 when done at once (the event is still signalled), or an error. Without a
    // record: blocks until done.
    virtual std::uint32_t ReadPipe(WinUsbHandle handle, std::uint8_t pipeId, std::uint8_t* buffer,
                                   std::uint32_t size, std::uint32_t* transferred,
                                   Overlapped* overlapped) = 0;
    // Writes one transfer to an OUT pipe; as ReadPipe. The data must stay valid until completion.
    virtual std::uint32_t WritePipe(WinUsbHandle handle, std::uint8_t pipeId, const std::uint8_t* data,
                                    std::uint32_t size, std::uint32_t* transferred,
                                    Overlapped* overlapped) = 0;
    // As IDeviceFiles::GetOverlappedResult, for an operation started on this handle.
    virtual std::uint32_t GetOverlappedResult(WinUsbHandle handle, Overlapped* overlapped,
                                              std::uint32_t* transferred, bool wait) = 0;
    // Completes every operation in flight on the pipe with kErrorOperationAborted. With a completion
    // hook, returns only once the hook has been told of each of them.
    virtual std::uint32_t AbortPipe(WinUsbHandle handle, std::uint8_t pipeId) = 0;

    // Gives the handle's completions also to hook (null: no longer), for the operations started after
    // the call. kErrorNotSupported where no thread of the backend sees the completions (the caller then
    // waits for the records' events); a backend that offers hooks returns from AbortPipe and Free only
    // once every hook call for what they ended has returned, and calls no hook after Free.
    virtual std::uint32_t SetCompletionHook(WinUsbHandle handle, IPipeCompletionHook* hook) = 0;
};

} // namespace Platform
