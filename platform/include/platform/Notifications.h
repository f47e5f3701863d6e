#pragma once
// The notification source of the USB transport: a hidden message window that hears the system's
// device-change and power broadcasts, and to which the transport's own I/O threads post requests that
// must be carried out on the GUI thread (start the next read of a slot).
//
// The window's owner supplies an IWindowMessageSink, which queues each message for the GUI thread and
// handles it there; the backend never runs the owner's code on a thread of its own beyond Enqueue.
#include <cstdint>

namespace Platform {

enum class WindowHandle : std::uint64_t { Invalid = 0 };

// Messages the window receives.
constexpr std::uint32_t kMessagePowerBroadcast = 0x0218;
constexpr std::uint32_t kMessageDeviceChange = 0x0219;
// First message number free for the owner's own use.
constexpr std::uint32_t kMessageUser = 0x0400;

// wParam of kMessagePowerBroadcast.
constexpr std::uint64_t kPowerSuspend = 4;
constexpr std::uint64_t kPowerResumeAutomatic = 18;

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
};

} // namespace Platform
