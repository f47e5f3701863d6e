#pragma once
// One device opened through libusb (interface 0 claimed) and the transfers in flight on its pipes.
//
// Transfers are libusb asynchronous transfers. Their completions arrive on the libusb event thread,
// which stores the result in the caller's record, signals the record's event, wakes the waiters of
// CCompletionSignal, tells the completion hook the transfer was started with, and only then forgets the
// transfer, so that Cancel and Close, which wait until no transfer is left, return only after every
// completion has been delivered and every hook call has returned.
#include "LibusbErrors.h"
#include "platform/Overlapped.h"
#include "platform/Sync.h"
#include "platform/WinUsb.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <libusb.h>

namespace Platform {
namespace Linux {

// Wakes the threads that wait for an overlapped record to complete: only those that wait for that
// record, each on a condition variable of its own.
class CCompletionSignal {
public:
    // Called after the record's status has been stored.
    void Completed(Overlapped* record);
    // IWinUsb::GetOverlappedResult semantics on a record.
    std::uint32_t Result(Overlapped* overlapped, std::uint32_t* transferred, bool wait);

private:
    struct Waiter {
        Overlapped* record = nullptr;
        std::condition_variable wake;
    };

    std::mutex m_lock;
    std::vector<Waiter*> m_waiters;
};

class CLibusbDevice {
public:
    // Takes over handle (interface 0 claimed) and a reference to device.
    CLibusbDevice(libusb_device_handle* handle, libusb_device* device, std::wstring path,
                  std::uint32_t access, bool overlapped, ISync& sync, CCompletionSignal& signal,
                  const CLibusbCauses& causes);
    // Close() must have been called.
    ~CLibusbDevice();
    CLibusbDevice(const CLibusbDevice&) = delete;
    CLibusbDevice& operator=(const CLibusbDevice&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::uint32_t Access() const { return m_access; }
    bool IsOverlapped() const { return m_overlapped; }
    // The device instance: a device that left and came back is another one.
    libusb_device* Device() const { return m_device; }

    std::uint32_t InterfaceSetting(std::uint8_t alternate, UsbInterfaceDescriptor* descriptor) const;
    std::uint32_t Pipe(std::uint8_t alternate, std::uint8_t index, UsbPipeInfo* pipe) const;
    // The pipe's type and packet size in the setting in use (alternate 0); false if there is no such pipe.
    bool FindPipe(std::uint8_t pipeId, UsbPipeInfo* pipe) const;
    void SetShortPacketTerminate(std::uint8_t pipeId, bool on);
    // The hook told of the overlapped transfers started from now on (null: none).
    void SetCompletionHook(IPipeCompletionHook* hook);

    // Starts one transfer on the pipe (its direction decides read or write). With a record: returns
    // kErrorIoPending, or an error and nothing is delivered. Without: waits, at most
    // kBlockingTransferTimeout, and returns the transfer's result.
    std::uint32_t Transfer(std::uint8_t pipeId, std::uint8_t* buffer, std::uint32_t size,
                           std::uint32_t* transferred, Overlapped* overlapped);
    // A control transfer on endpoint 0, waited for at most timeoutMs. Device-to-host requests (bit 7 of
    // the request type) fill data with up to setup.length bytes; the others send setup.length bytes
    // of it.
    std::uint32_t ControlTransfer(const UsbSetupPacket& setup, std::uint8_t* data, unsigned timeoutMs,
                                  std::uint32_t* transferred);
    // Cancels the transfers in flight on one pipe, or on all (`all`), and waits until each has completed.
    void Cancel(std::uint8_t pipeId, bool all);
    // Cancels everything, releases interface 0 and closes the handle. Idempotent.
    void Close();

private:
    struct CPipeTransfer {
        libusb_transfer* transfer = nullptr;
        CLibusbDevice* owner = nullptr;
        Overlapped* record = nullptr;
        EventHandle event = EventHandle::Invalid;
        IPipeCompletionHook* hook = nullptr;
        std::uint8_t pipe = 0;
        bool blocking = false;
        bool done = false;
        std::uint32_t status = 0;
        std::uint32_t transferred = 0;
    };
    struct Setting {
        UsbInterfaceDescriptor descriptor;
        std::vector<UsbPipeInfo> pipes;
    };

    // A transfer record to fill, reused from an earlier transfer when one is spare; null when out of memory.
    CPipeTransfer* TakeTransfer();
    // With m_lock held: the finished transfer is kept for reuse, or freed.
    void ReleaseTransferLocked(CPipeTransfer* pending);
    // Submits a filled transfer; a blocking one is waited for and released here.
    std::uint32_t Submit(CPipeTransfer* pending, Overlapped* overlapped, std::uint32_t* transferred);
    static void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer);
    void Finish(CPipeTransfer& pending);

    libusb_device_handle* m_handle;
    libusb_device* m_device;
    std::wstring m_path;
    std::uint32_t m_access;
    bool m_overlapped;
    ISync& m_sync;
    CCompletionSignal& m_signal;
    const CLibusbCauses& m_causes;
    std::vector<Setting> m_settings;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CPipeTransfer*> m_inFlight; // a few at most: a vector keeps its room between transfers
    std::vector<CPipeTransfer*> m_spare;
    std::set<std::uint8_t> m_shortPacketTerminate;
    IPipeCompletionHook* m_hook = nullptr;
    bool m_closed = false;
};

} // namespace Linux
} // namespace Platform
