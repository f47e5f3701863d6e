// The hidden notification window of the Windows backend: broadcasts posted to it by the system's own
// message calls reach the owner's sink through the thread's message loop, in order; removal notices for
// a registered file are answered by the sink before the window returns.
#include "WindowsBackend.h"
#include "WindowsTestPipe.h"

#include "platform/windows/WindowsUsbPlatform.h"

#include <gtest/gtest.h>

#include <dbt.h>

#include <functional>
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
    bool Answer(const WindowMessage& message) override {
        answers.push_back(message);
        if (onAnswer) {
            onAnswer();
        }
        return grant;
    }
    std::vector<WindowMessage> messages;
    std::vector<WindowMessage> answers;
    std::function<void()> onAnswer;
    bool grant = true;
};

// The backend, whose notifications find the system handles of its own open files.
struct CBackend {
    Windows::CWindowsBackend parts{L"winusb.dll"};
    Windows::CWindowsNotifications& notifications = parts.notifications;
};

// Runs the thread's message loop until nothing is left to dispatch.
void Pump() {
    // PeekMessageW with a null window takes messages for any window of the calling thread, so this
    // must run on the thread that created the window. Unlike GetMessageW it returns when the queue
    // is empty.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

TEST(WindowsNotifications, BroadcastsAndOwnMessagesReachTheSinkInOrder) {
    CBackend backend;
    Windows::CWindowsNotifications& notifications = backend.notifications;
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
    CBackend backend;
    Windows::CWindowsNotifications& notifications = backend.notifications;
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

// What the system hands the window for a file registered for removal notices; it lives only during the
// call, as the system's own.
DEV_BROADCAST_HANDLE HandleNotice(HANDLE file) {
    DEV_BROADCAST_HANDLE notice{};
    notice.dbch_size = sizeof(notice);
    notice.dbch_devicetype = DBT_DEVTYP_HANDLE;
    notice.dbch_handle = file;
    return notice;
}

// A window, and a file of the backend registered for removal notices on it: a named pipe's client end,
// which Wine accepts as a handle to register (RegisterDeviceNotificationW with DBT_DEVTYP_HANDLE). Wine
// never removes a device, so the tests send the notices themselves, in the structure the system passes.
class WindowsFileNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(backend.notifications.CreateMessageWindow(sink, &window), kErrorSuccess);
        native = backend.notifications.Native(window);
        ASSERT_TRUE(pipe.Valid());
        ASSERT_EQ(backend.parts.files.OpenDeviceFile(pipe.path, kAccessRead | kAccessWrite, true, &file),
                  kErrorSuccess);
        ASSERT_TRUE(backend.parts.files.Find(file, entry));
        ASSERT_EQ(backend.notifications.RegisterFileNotification(window, file, &registration), kErrorSuccess);
        ASSERT_NE(registration, FileNotificationHandle::Invalid);
    }
    void TearDown() override { EXPECT_EQ(backend.notifications.DestroyMessageWindow(window), kErrorSuccess); }

    CBackend backend;
    CRecordingSink sink;
    WindowHandle window = WindowHandle::Invalid;
    HWND native = nullptr;
    WindowsTest::CTestPipe pipe;
    FileHandle file = FileHandle::Invalid;
    Windows::FileEntry entry;
    FileNotificationHandle registration = FileNotificationHandle::Invalid;
};

// The system sends a removal query to the window and waits for its answer; the owner must have closed
// the file by then.
TEST_F(WindowsFileNotifications, ARemovalQueryIsAnsweredByTheSinkBeforeTheWindowReturns) {
    // The owner lets the file go while it answers, as the transport does.
    sink.onAnswer = [&] {
        EXPECT_EQ(backend.notifications.UnregisterFileNotification(registration), kErrorSuccess);
        EXPECT_EQ(backend.parts.files.CloseDeviceFile(file), kErrorSuccess);
    };
    DEV_BROADCAST_HANDLE notice = HandleNotice(entry.handle);
    EXPECT_EQ(SendMessageW(native, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&notice)),
              TRUE);
    ASSERT_EQ(sink.answers.size(), 1u);
    EXPECT_EQ(sink.answers[0].message, kMessageDeviceChange);
    EXPECT_EQ(sink.answers[0].wParam, kDeviceQueryRemove);
    EXPECT_EQ(sink.answers[0].lParam, static_cast<std::int64_t>(file)) << "the backend's number of the file";
    EXPECT_FALSE(backend.parts.files.Find(file, entry));
    EXPECT_TRUE(sink.messages.empty()) << "answered, not queued";

    // Removed: the same notice (and one for a handle never registered) reaches nobody and is granted.
    sink.onAnswer = nullptr;
    EXPECT_EQ(
        SendMessageW(native, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&notice)),
        TRUE);
    DEV_BROADCAST_HANDLE stranger = HandleNotice(pipe.server);
    EXPECT_EQ(
        SendMessageW(native, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&stranger)),
        TRUE);
    EXPECT_EQ(sink.answers.size(), 1u);
    EXPECT_EQ(backend.notifications.UnregisterFileNotification(registration), kErrorInvalidHandle);
}

// A refusal reaches the system as BROADCAST_QUERY_DENY; a structure too short to name a handle, or of
// another kind, is not taken for one; a device change's pointer never reaches the queue.
TEST_F(WindowsFileNotifications, AnswersAndOtherDeviceChangesReachTheSystemAsTheyShould) {
    sink.grant = false;
    DEV_BROADCAST_HANDLE notice = HandleNotice(entry.handle);
    EXPECT_EQ(SendMessageW(native, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&notice)),
              BROADCAST_QUERY_DENY);
    ASSERT_EQ(sink.answers.size(), 1u);

    DEV_BROADCAST_HANDLE shortNotice = notice;
    shortNotice.dbch_size = sizeof(DEV_BROADCAST_HDR);
    DEV_BROADCAST_HANDLE otherKind = notice;
    otherKind.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    for (DEV_BROADCAST_HANDLE* wrong : {&shortNotice, &otherKind}) {
        SendMessageW(native, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(wrong));
    }
    EXPECT_EQ(sink.answers.size(), 1u);
    ASSERT_EQ(sink.messages.size(), 2u) << "queued as any device change";
    for (const WindowMessage& queued : sink.messages) {
        EXPECT_EQ(queued.wParam, static_cast<std::uint64_t>(DBT_DEVICEQUERYREMOVE));
        EXPECT_EQ(queued.lParam, 0) << "no pointer into the system's memory leaves the call";
    }

    EXPECT_EQ(backend.notifications.UnregisterFileNotification(registration), kErrorSuccess);
    EXPECT_EQ(backend.parts.files.CloseDeviceFile(file), kErrorSuccess);
    EXPECT_EQ(backend.notifications.RegisterFileNotification(window, file, &registration),
              kErrorInvalidHandle);
}

TEST(WindowsNotifications, SystemMessageNumbersCannotBePostedAsOwnMessages) {
    Windows::CWindowsUsbPlatform platform;
    CRecordingSink sink;
    WindowHandle window = WindowHandle::Invalid;
    ASSERT_EQ(platform.Notifications().CreateMessageWindow(sink, &window), kErrorSuccess);
    // kMessageUser + 1 is accepted in the tests above, while the number of a device broadcast is
    // refused. A program's own post therefore cannot pass for a device change.
    EXPECT_EQ(platform.Notifications().PostWindowMessage(window, WindowMessage{kMessageDeviceChange, 0, 0}),
              kErrorInvalidParameter);
    EXPECT_EQ(platform.Notifications().DestroyMessageWindow(window), kErrorSuccess);
}

} // namespace
