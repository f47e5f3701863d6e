#include "WindowsIoRecords.h"

namespace Platform::Windows {

CIoRecords::~CIoRecords() {
    for (const auto& entry : m_records) {
        if (entry.second->ownEvent != nullptr) {
            CloseHandle(entry.second->ownEvent);
        }
    }
}

IoRecord* CIoRecords::Begin(Overlapped* owner, HANDLE file, HANDLE event, std::uint32_t* error, void* winUsb,
                            std::uint8_t pipe) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unique_ptr<IoRecord>& slot = m_records[owner];
    if (!slot) {
        slot = std::make_unique<IoRecord>();
        slot->owner = owner;
        m_bySystem.emplace(&slot->system, slot.get());
    }
    IoRecord& record = *slot;
    if (record.inFlight.load()) {
        ++m_refusedReuses;
        OutputDebugStringA(
            "USB: an overlapped record still in flight was given to a new operation; refused\n");
        *error = kErrorBusy;
        return nullptr;
    }
    if (event == nullptr) {
        if (record.ownEvent == nullptr) {
            record.ownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (record.ownEvent == nullptr) {
                *error = GetLastError();
                return nullptr;
            }
        }
        // The system resets the event when the operation starts.
        event = record.ownEvent;
    }
    record.system = OVERLAPPED{};
    record.system.hEvent = event;
    record.file = file;
    record.winUsb = winUsb;
    record.pipe = pipe;
    owner->status.store(kErrorIoPending);
    owner->transferred.store(0);
    record.inFlight.store(true);
    return &record;
}

IoRecord* CIoRecords::Find(const Overlapped* owner) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_records.find(owner);
    return it == m_records.end() ? nullptr : it->second.get();
}

IoRecord* CIoRecords::FromSystem(const OVERLAPPED* system) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_bySystem.find(system);
    return it == m_bySystem.end() ? nullptr : it->second;
}

std::vector<IoRecord*> CIoRecords::InFlight(HANDLE file, void* winUsb) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<IoRecord*> found;
    for (const auto& entry : m_records) {
        IoRecord& record = *entry.second;
        if (record.inFlight.load() && record.file == file && record.winUsb == winUsb) {
            found.push_back(&record);
        }
    }
    return found;
}

void CIoRecords::Complete(IoRecord& record, std::uint32_t status, std::uint32_t transferred) {
    // The count is stored before the status and the mark is cleared last, so a thread that sees
    // the operation ended also finds its full result.
    record.owner->transferred.store(transferred);
    record.owner->status.store(status);
    record.inFlight.store(false);
}

} // namespace Platform::Windows
