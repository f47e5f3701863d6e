#pragma once
// Every part of the Windows USB platform, in the order they depend on each other.
#include "WindowsCompletionQueues.h"
#include "WindowsFiles.h"
#include "WindowsIoRecords.h"
#include "WindowsNotifications.h"
#include "WindowsSync.h"
#include "WindowsWinUsb.h"

#include "platform/ExecutionState.h"

#include <string>

namespace Platform::Windows {

class CWindowsExecutionState : public IExecutionState {
public:
    std::uint32_t SetThreadExecutionState(std::uint32_t flags) override;
};

class CWindowsBackend {
public:
    explicit CWindowsBackend(const std::wstring& winUsbLibrary)
        : files(sync, records), queues(files, records), winUsb(winUsbLibrary, sync, files, records),
          notifications(files) {}

    // Declared in the order of construction; destroyed in reverse, so that WinUSB interfaces are freed
    // and removal registrations removed before their files are closed, and records outlive both.
    CIoRecords records;
    CWindowsSync sync;
    CWindowsInterfaces interfaces;
    CWindowsFiles files;
    CWindowsCompletionQueues queues;
    CWindowsWinUsb winUsb;
    CWindowsNotifications notifications;
    CWindowsExecutionState executionState;
};

} // namespace Platform::Windows
