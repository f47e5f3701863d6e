#pragma once
// The notification source of the USB transport: a hidden message window that hears the system's
// device-change and power broadcasts, and to which the transport's own I/O threads post requests that
// must be carried out on the GUI thread (start the next read of a slot).
//
// The window's owner supplies an IWindowMessageSink, which queues each message for the GUI thread and
// handles it there; the backend never runs the owner's code on a thread of its own beyond Enqueue.
//
// Per-file removal notices: for an open device file registered with RegisterFileNotification, the
// system's question whether the device may go away (a driver being changed, the device being disabled or
// ejected) and its notices that it went are answered at once by the sink (Answer), on the window's
// thread; the file must be closed before the answer, or the system refuses the removal and asks for a
// restart. The registration is removed before its file is closed.
#include "platform/DeviceFiles.h"

#include <cstdint>

namespace Platform {

enum class WindowHandle : std::uint64_t { Invalid = 0 };
enum class FileNotificationHandle : std::uint64_t { Invalid = 0 };

// Messages the window receives.
constexpr std::uint32_t kMessagePowerBroadcast = 0x0218;
constexpr std::uint32_t kMessageDeviceChange = 0x0219;
// First message number free for the owner's own use.
constexpr std::uint32_t kMessageUser = 0x0400;

// wParam of kMessagePowerBroadcast.
constexpr std::uint64_t kPowerSuspend = 4;
constexpr std::uint64_t kPowerResumeAutomatic = 18;

// wParam of kMessageDeviceChange. A device arrived; a device left.
constexpr std::uint64_t kDeviceArrival = 0x8000;
constexpr std::uint64_t kDeviceRemoveComplete = 0x8004;
// Only for a registered file, with lParam the file's number (FileHandle), never a pointer: may the
// device go (the file must be closed first)? It stays after all. It is going.
constexpr std::uint64_t kDeviceQueryRemove = 0x8001;
constexpr std::uint64_t kDeviceQueryRemoveFailed = 0x8002;
constexpr std::uint64_t kDeviceRemovePending = 0x8003;

struct WindowMessage {
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
};

// Implemented by the window's owner.
class IWindowMessageSink {
public:
    virtual ~IWindowMessageSink() = default;
    // Any thread, never blocks for long: queues the message for the owner's thread. False when it cannot
    // be queued.
    virtual bool Enqueue(const WindowMessage& message) = 0;
    // The window's thread (the GUI thread), while the window handles a removal notice about a registered
    // file (kMessageDeviceChange, wParam kDeviceQueryRemove...kDeviceRemoveComplete, lParam the file):
    // the owner acts on it before returning, since the system waits for the answer. True grants a query,
    // false refuses it. An owner that registers no files need not handle it: queued and granted.
    virtual bool Answer(const WindowMessage& message) {
        Enqueue(message);
        return true;
    }
};

class INotificationSource {
public:
    virtual ~INotificationSource() = default;

    // GUI thread. Creates the hidden window. From now on every device-change broadcast (any arrival or
    // removal of a device interface) and every power broadcast (suspend, automatic resume, and others the
    // owner ignores) reaches sink.Enqueue, until DestroyMessageWindow. Sets *window only on success.
    virtual std::uint32_t CreateMessageWindow(IWindowMessageSink& sink, WindowHandle* window) = 0;
    // GUI thread. Destroys the window; when it returns, sink.Enqueue is no longer called for it.
    virtual std::uint32_t DestroyMessageWindow(WindowHandle window) = 0;
    // Any thread. Posts a message of the owner's own (kMessageUser and up) to the window's sink. Returns
    // 0, or an error when the message could not be posted (it is then not delivered).
    virtual std::uint32_t PostWindowMessage(WindowHandle window, const WindowMessage& message) = 0;
    // GUI thread. From now on the removal notices of the open device file reach the sink of window
    // through Answer, with lParam the file's number, until UnregisterFileNotification, which is called
    // before the file is closed. Sets *registration only on success; a backend whose system has no such
    // notices succeeds without ever sending one.
    virtual std::uint32_t RegisterFileNotification(WindowHandle window, FileHandle file,
                                                   FileNotificationHandle* registration) = 0;
    // GUI thread, also from inside Answer. When it returns, no notice of the registration is sent.
    virtual std::uint32_t UnregisterFileNotification(FileNotificationHandle registration) = 0;
};

} // namespace Platform
