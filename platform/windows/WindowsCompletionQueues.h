#pragma once
// Completion queues on I/O completion ports.
//
// A packet of a file's operation carries the OVERLAPPED paired with the caller's record
// (WindowsIoRecords.h). A packet that the caller posts with a record of its own carries a small
// marker of the backend instead, freed when the packet is taken or its queue is closed.
#include "WinHandleTable.h"
#include "WindowsFiles.h"
#include "WindowsIoRecords.h"

#include "platform/DeviceFiles.h"

#include <windows.h>

#include <mutex>
#include <unordered_map>

namespace Platform::Windows {

class CWindowsCompletionQueues : public ICompletionQueues {
public:
    CWindowsCompletionQueues(CWindowsFiles& files, CIoRecords& records)
        : m_files(files), m_records(records) {}
    ~CWindowsCompletionQueues() override;
    CWindowsCompletionQueues(const CWindowsCompletionQueues&) = delete;
    CWindowsCompletionQueues& operator=(const CWindowsCompletionQueues&) = delete;

    std::uint32_t CreateCompletionQueue(CompletionQueueHandle* queue) override;
    std::uint32_t CloseCompletionQueue(CompletionQueueHandle queue) override;
    std::uint32_t AttachFile(CompletionQueueHandle queue, FileHandle file, std::uint64_t key) override;
    std::uint32_t PostCompletion(CompletionQueueHandle queue, const CompletionPacket& packet) override;
    std::uint32_t GetQueuedCompletion(CompletionQueueHandle queue, std::uint32_t timeoutMs,
                                      CompletionPacket* packet) override;

private:
    struct PostedMarker {
        OVERLAPPED system{};
        Overlapped* owner = nullptr;
        HANDLE port = nullptr;
    };
    // Takes the marker behind a dequeued OVERLAPPED; null when it is not one.
    std::unique_ptr<PostedMarker> TakeMarker(const OVERLAPPED* system);
    void DropMarkers(HANDLE port);

    CWindowsFiles& m_files;
    CIoRecords& m_records;
    CHandleTable<HANDLE> m_ports;
    std::mutex m_markerMutex;
    std::unordered_map<const OVERLAPPED*, std::unique_ptr<PostedMarker>> m_markers;
};

} // namespace Platform::Windows
