#pragma once
// Everything the USB transport asks of the system, gathered in one object. A program creates one backend
// at start (the tool the linux one, the demo and the tests the virtual one) and hands it to the USB
// factory, which keeps a reference for its whole life: the backend must outlive the factory.
#include "platform/DeviceFiles.h"
#include "platform/ExecutionState.h"
#include "platform/Notifications.h"
#include "platform/Sync.h"
#include "platform/WinUsb.h"

namespace Platform {

class IUsbPlatform {
public:
    virtual ~IUsbPlatform() = default;
    virtual ISync& Sync() = 0;
    virtual ICompletionQueues& CompletionQueues() = 0;
    virtual IDeviceInterfaces& DeviceInterfaces() = 0;
    virtual IDeviceFiles& DeviceFiles() = 0;
    virtual IWinUsb& WinUsb() = 0;
    virtual INotificationSource& Notifications() = 0;
    virtual IExecutionState& ExecutionState() = 0;
};

} // namespace Platform
