#pragma once
// ISync on Win32 event objects and threads.
#include "WinHandleTable.h"

#include "platform/Sync.h"

#include <windows.h>

namespace Platform::Windows {

class CWindowsSync : public ISync {
public:
    CWindowsSync() = default;
    ~CWindowsSync() override;
    CWindowsSync(const CWindowsSync&) = delete;
    CWindowsSync& operator=(const CWindowsSync&) = delete;

    std::uint32_t CreateEventObject(bool manualReset, bool initiallySignalled, EventHandle* event) override;
    std::uint32_t SetEvent(EventHandle event) override;
    std::uint32_t ResetEvent(EventHandle event) override;
    std::uint32_t CloseEvent(EventHandle event) override;
    std::uint32_t WaitForAny(const EventHandle* events, std::size_t count, std::uint32_t timeoutMs,
                             std::size_t* index) override;
    std::uint32_t StartThread(ThreadPriority priority, std::function<void()> body,
                              std::unique_ptr<IThread>* thread) override;

    // The system's handle of an event (for overlapped records and the maker's driver); null when unknown.
    HANDLE Native(EventHandle event) const;
    std::size_t OpenEventCount() const { return m_events.Count(); }

private:
    CHandleTable<HANDLE> m_events;
};

} // namespace Platform::Windows
