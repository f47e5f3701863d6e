// The hidden notification window of the Windows backend: broadcasts posted to it by the system's own
// message calls reach the owner's sink through the thread's message loop, in order.
#include "WindowsNotifications.h"

#include "platform/windows/WindowsUsbPlatform.h"

#include <gtest/gtest.h>

#include <dbt.h>

#include <utility>
#include <vector>

namespace {

using namespace Platform;

class CRecordingSink : public IWindowMessageSink {
public:
    bool Enqueue(const WindowMessage& message) override {
        messages.push_back(message);
        return true;
    }
    std::vector<WindowMessage> messages;
};

// Runs the thread's message loop until nothing is left to dispatch.
void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

TEST(WindowsNotifications, BroadcastsAndOwnMessagesReachTheSinkInOrder) {
    Windows::CWindowsNotifications notifications;
    CRecordingSink sink;
    WindowHandle window = WindowHandle::Invalid;
    ASSERT_EQ(notifications.CreateMessageWindow(sink, &window), kErrorSuccess);
    HWND native = notifications.Native(window);
    ASSERT_NE(native, nullptr);
    EXPECT_FALSE(IsWindowVisible(native));
    wchar_t className[32] = {};
    GetClassNameW(native, className, 32);
    EXPECT_STREQ(className, L"USBEventWindow");
    RecordProperty("InterfaceClassesRegistered", std::to_string(notifications.LastRegistrationCount()));

    ASSERT_TRUE(PostMessageW(native, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0));
    ASSERT_TRUE(PostMessageW(native, WM_POWERBROADCAST, PBT_APMSUSPEND, 0));
    ASSERT_TRUE(PostMessageW(native, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0));
    ASSERT_EQ(notifications.PostWindowMessage(window, WindowMessage{kMessageUser + 1, 3, 0}), kErrorSuccess);
    // Messages the window does not forward: one of no interest, and the owner's number sent by anyone
    // else (a top-level window hears every program's broadcasts).
    ASSERT_TRUE(PostMessageW(native, WM_NULL, 0, 0));
    ASSERT_TRUE(PostMessageW(native, WM_USER + 1, 5, 0));
    Pump();

    ASSERT_EQ(sink.messages.size(), 4u);
    EXPECT_EQ(sink.messages[0].message, kMessageDeviceChange);
    EXPECT_EQ(sink.messages[0].wParam, static_cast<std::uint64_t>(DBT_DEVNODES_CHANGED));
    EXPECT_EQ(sink.messages[1].message, kMessagePowerBroadcast);
    EXPECT_EQ(sink.messages[1].wParam, kPowerSuspend);
    EXPECT_EQ(sink.messages[2].wParam, kPowerResumeAutomatic);
    EXPECT_EQ(sink.messages[3].message, kMessageUser + 1);
    EXPECT_EQ(sink.messages[3].wParam, 3u);

    ASSERT_EQ(notifications.DestroyMessageWindow(window), kErrorSuccess);
    EXPECT_FALSE(IsWindow(native));
    EXPECT_EQ(notifications.PostWindowMessage(window, WindowMessage{kMessageUser + 1, 3, 0}),
              kErrorInvalidHandle);
    EXPECT_EQ(notifications.DestroyMessageWindow(window), kErrorInvalidHandle);
    Pump();
    EXPECT_EQ(sink.messages.size(), 4u);
}

TEST(WindowsNotifications, MessagesFromAnotherThreadAreHandledOnTheWindowsThread) {
    Windows::CWindowsNotifications notifications;
    CRecordingSink sink;
    WindowHandle window = WindowHandle::Invalid;
    ASSERT_EQ(notifications.CreateMessageWindow(sink, &window), kErrorSuccess);
    using Context = std::pair<Windows::CWindowsNotifications*, WindowHandle>;
    Context context(&notifications, window);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            const auto* posting = static_cast<const Context*>(parameter);
            return posting->first->PostWindowMessage(posting->second, WindowMessage{kMessageUser + 1, 9, 0});
        },
        &context, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD posted = 1;
    GetExitCodeThread(thread, &posted);
    CloseHandle(thread);
    EXPECT_EQ(posted, kErrorSuccess);
    EXPECT_TRUE(sink.messages.empty());
    Pump();
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].wParam, 9u);
    EXPECT_EQ(notifications.DestroyMessageWindow(window), kErrorSuccess);
}

TEST(WindowsNotifications, SystemMessageNumbersCannotBePostedAsOwnMessages) {
    Windows::CWindowsUsbPlatform platform;
    CRecordingSink sink;
    WindowHandle window = WindowHandle::Invalid;
    ASSERT_EQ(platform.Notifications().CreateMessageWindow(sink, &window), kErrorSuccess);
    EXPECT_EQ(platform.Notifications().PostWindowMessage(window, WindowMessage{kMessageDeviceChange, 0, 0}),
              kErrorInvalidParameter);
    EXPECT_EQ(platform.Notifications().DestroyMessageWindow(window), kErrorSuccess);
}

} // namespace
