/*
 * Wraps I/O completion ports as queues and translates each dequeued packet back to the caller's
 * own record. Two kinds of OVERLAPPED come out of a port: markers made by PostCompletion, and the
 * ones CIoRecords pairs with file operations. GetQueuedCompletion looks among the markers first
 * and among the records second. Posting, dequeuing and closing share the marker map under its
 * mutex, and a file's operations report to a port only once AttachFile has tied the two together.
 */
#include "WindowsCompletionQueues.h"

#include "platform/SystemError.h"

namespace Platform::Windows {

CWindowsCompletionQueues::~CWindowsCompletionQueues() {
    for (HANDLE port : m_ports.TakeAll()) {
        CloseHandle(port);
    }
}

std::uint32_t CWindowsCompletionQueues::CreateCompletionQueue(CompletionQueueHandle* queue) {
    if (queue == nullptr) {
        return kErrorInvalidParameter;
    }
    // A new port with no concurrency limit (0: as many threads as processors).
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (port == nullptr) {
        return GetLastError();
    }
    *queue = static_cast<CompletionQueueHandle>(m_ports.Add(port));
    return kErrorSuccess;
}

std::uint32_t CWindowsCompletionQueues::CloseCompletionQueue(CompletionQueueHandle queue) {
    HANDLE port = nullptr;
    if (!m_ports.Remove(static_cast<std::uint64_t>(queue), port)) {
        return kErrorInvalidHandle;
    }
    // Markers are matched by the port's handle value, so they go before CloseHandle: afterwards
    // the system may give the same value to a new port, whose markers would then be dropped as
    // well.
    DropMarkers(port);
    return CloseHandle(port) ? kErrorSuccess : GetLastError();
}

std::uint32_t CWindowsCompletionQueues::AttachFile(CompletionQueueHandle queue, FileHandle file,
                                                   std::uint64_t key) {
    HANDLE port = nullptr;
    FileEntry entry;
    if (!m_ports.Get(static_cast<std::uint64_t>(queue), port) || !m_files.Find(file, entry)) {
        return kErrorInvalidHandle;
    }
    // Given an existing port, the call ties the file to it instead of creating one; key then comes
    // back in each packet of that file.
    if (CreateIoCompletionPort(entry.handle, port, static_cast<ULONG_PTR>(key), 0) == nullptr) {
        return GetLastError();
    }
    return kErrorSuccess;
}

std::uint32_t CWindowsCompletionQueues::PostCompletion(CompletionQueueHandle queue,
                                                       const CompletionPacket& packet) {
    HANDLE port = nullptr;
    if (!m_ports.Get(static_cast<std::uint64_t>(queue), port)) {
        return kErrorInvalidHandle;
    }
    OVERLAPPED* system = nullptr;
    if (packet.overlapped != nullptr) {
        auto marker = std::make_unique<PostedMarker>();
        marker->owner = packet.overlapped;
        marker->port = port;
        system = &marker->system;
        // The marker must be in the map before the packet is posted, since another thread may
        // dequeue it at once. system stays valid after the move, because only the owning pointer
        // moves.
        std::lock_guard<std::mutex> lock(m_markerMutex);
        m_markers.emplace(system, std::move(marker));
    }
    if (!PostQueuedCompletionStatus(port, packet.transferred, static_cast<ULONG_PTR>(packet.key), system)) {
        const DWORD error = GetLastError();
        if (system != nullptr) {
            // No packet will bring this marker back, so it is taken out and freed here.
            TakeMarker(system);
        }
        return error;
    }
    return kErrorSuccess;
}

// A failure with packet->overlapped set means that an operation was dequeued and had failed; the
// packet is then consumed. When the time runs out, the error comes back with an empty packet.
std::uint32_t CWindowsCompletionQueues::GetQueuedCompletion(CompletionQueueHandle queue,
                                                            std::uint32_t timeoutMs,
                                                            CompletionPacket* packet) {
    if (packet == nullptr) {
        return kErrorInvalidParameter;
    }
    *packet = CompletionPacket{};
    HANDLE port = nullptr;
    if (!m_ports.Get(static_cast<std::uint64_t>(queue), port)) {
        return kErrorInvalidHandle;
    }
    DWORD count = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* system = nullptr;
    const BOOL dequeued = GetQueuedCompletionStatus(port, &count, &key, &system, timeoutMs);
    const DWORD error = dequeued ? ERROR_SUCCESS : GetLastError();
    if (system == nullptr) {
        // A packet posted without a record, or no packet at all (the time ran out, the wait failed).
        if (!dequeued) {
            return error;
        }
        packet->transferred = count;
        packet->key = key;
        return kErrorSuccess;
    }
    packet->transferred = count;
    packet->key = key;
    if (std::unique_ptr<PostedMarker> marker = TakeMarker(system)) {
        packet->overlapped = marker->owner;
        return kErrorSuccess;
    }
    IoRecord* record = m_records.FromSystem(system);
    if (record == nullptr) {
        // Every OVERLAPPED of a file attached to a queue is the backend's own.
        return kErrorInvalidParameter;
    }
    // The result may be stored already while the packet was still queued. A read that finishes at
    // once with 64 bytes is completed by AfterStart, and its packet arrives here later; the stored
    // result is then kept and returned.
    if (record->inFlight.load()) {
        CIoRecords::Complete(*record, error, count);
    }
    packet->overlapped = record->owner;
    return record->owner->status.load();
}

std::unique_ptr<CWindowsCompletionQueues::PostedMarker>
CWindowsCompletionQueues::TakeMarker(const OVERLAPPED* system) {
    std::lock_guard<std::mutex> lock(m_markerMutex);
    const auto it = m_markers.find(system);
    if (it == m_markers.end()) {
        return nullptr;
    }
    std::unique_ptr<PostedMarker> marker = std::move(it->second);
    m_markers.erase(it);
    return marker;
}

void CWindowsCompletionQueues::DropMarkers(HANDLE port) {
    std::lock_guard<std::mutex> lock(m_markerMutex);
    for (auto it = m_markers.begin(); it != m_markers.end();) {
        if (it->second->port == port) {
            it = m_markers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Platform::Windows
