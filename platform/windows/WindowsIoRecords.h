#pragma once
// The system's OVERLAPPED behind each caller's Overlapped record.
//
// A caller's record is paired with one OVERLAPPED of the backend on its first use and keeps it for the
// life of the backend: the caller reuses its records (one per slot and direction), and a completion
// packet dequeued after the file was closed must still lead to a valid OVERLAPPED. The result of an
// operation is stored into the caller's record when it is collected: by the completion queue, by
// GetOverlappedResult, or when the start itself already gave it.
//
// Every OVERLAPPED names an event: the caller's, or one of the record's own, so that waiting for one
// operation never waits on the file, which any operation on it signals. A record still in flight is
// never cleared for another operation: the system may still write into its OVERLAPPED and buffer.
#include "platform/Overlapped.h"
#include "platform/SystemError.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Platform::Windows {

struct IoRecord {
    OVERLAPPED system{};
    Overlapped* owner = nullptr;
    // The file or WinUSB interface the operation runs on, and the pipe for WinUSB.
    HANDLE file = nullptr;
    void* winUsb = nullptr;
    std::uint8_t pipe = 0;
    // True from the start until the result has been stored in the owner.
    std::atomic<bool> inFlight{false};
    // Signalled by operations whose caller names no event; made with the record, closed with the table.
    HANDLE ownEvent = nullptr;
};

class CIoRecords {
public:
    CIoRecords() = default;
    ~CIoRecords();
    CIoRecords(const CIoRecords&) = delete;
    CIoRecords& operator=(const CIoRecords&) = delete;

    // Pairs owner with its OVERLAPPED, clears it, names the event to signal (the record's own when event
    // is null) and marks the caller's record in flight; winUsb and pipe name a WinUSB pipe operation.
    // Null with *error set when the record is still in flight (kErrorBusy, logged) or no event can be
    // made for it.
    IoRecord* Begin(Overlapped* owner, HANDLE file, HANDLE event, std::uint32_t* error,
                    void* winUsb = nullptr, std::uint8_t pipe = 0);
    // Starts refused because their record was still in flight.
    unsigned RefusedReuses() const { return m_refusedReuses.load(); }
    IoRecord* Find(const Overlapped* owner) const;
    // The record of an OVERLAPPED handed out by Begin; null for any other pointer.
    IoRecord* FromSystem(const OVERLAPPED* system) const;

    // Stores an operation's result in its caller's record and ends it.
    static void Complete(IoRecord& record, std::uint32_t status, std::uint32_t transferred);

    // The answer to an overlapped start, called right after it (the start's error is still the last
    // one): a start that finished at once completes the record with the count doneCount() collects;
    // a pending one is reported as pending; a refused one completes the record with its error.
    template <class DoneCount>
    static std::uint32_t AfterStart(IoRecord& record, bool started, DoneCount doneCount,
                                    std::uint32_t* transferred) {
        if (!started) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                return kErrorIoPending;
            }
            Complete(record, error, 0);
            return error;
        }
        const DWORD count = doneCount();
        Complete(record, kErrorSuccess, count);
        if (transferred != nullptr) {
            *transferred = count;
        }
        return kErrorSuccess;
    }

    // Operations still in flight on a file (winUsb null) or on a WinUSB interface.
    std::vector<IoRecord*> InFlight(HANDLE file, void* winUsb) const;

private:
    mutable std::mutex m_mutex;
    std::atomic<unsigned> m_refusedReuses{0};
    std::unordered_map<const Overlapped*, std::unique_ptr<IoRecord>> m_records;
    std::unordered_map<const OVERLAPPED*, IoRecord*> m_bySystem;
};

} // namespace Platform::Windows
