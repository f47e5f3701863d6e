// Announcements and names on Windows, heard the way a screen reader hears them where it can be done in
// a test: the name-change event of the control (the fallback of hosts without UI Automation
// notifications, Wine among them) through an out-of-context event hook, and the name given to a control
// read back through its MSAA object.
#include "platform/windows/WindowsAccessibility.h"

#include "WindowsModuleLoader.h"

#include <gtest/gtest.h>
#include <oleacc.h>
#include <vector>
#include <windows.h>

namespace {

std::vector<HWND>& HeardNameChanges() {
    static std::vector<HWND> heard;
    return heard;
}

void CALLBACK OnEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
    if (event == EVENT_OBJECT_NAMECHANGE && object == OBJID_CLIENT && child == CHILDID_SELF) {
        HeardNameChanges().push_back(window);
    }
}

// A static text control in a window of its own, as the status line is.
class WindowsAccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        m_parent = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 100, nullptr,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
        m_control = CreateWindowExW(0, L"STATIC", L"status", WS_CHILD | WS_VISIBLE, 0, 0, 200, 20, m_parent,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(m_control, nullptr);
    }
    void TearDown() override {
        DestroyWindow(m_parent);
        CoUninitialize();
    }

    static void Pump() {
        for (int i = 0; i < 20; ++i) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            }
            Sleep(10);
        }
    }

    HWND m_parent = nullptr;
    HWND m_control = nullptr;
};

TEST_F(WindowsAccessibilityTest, AnAnnouncementIsHeardAsTheControlsNameChangeWhereNotificationsAreMissing) {
    Platform::Windows::CSystemModuleLoader loader;
    HMODULE uia = loader.LoadSystemLibrary(L"uiautomationcore.dll");
    const bool notifications = uia != nullptr && loader.Export(uia, "UiaRaiseNotificationEvent") != nullptr;
    if (uia != nullptr) {
        loader.Release(uia);
    }
    HeardNameChanges().clear();
    const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                               OnEvent, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    Platform::Windows::Announce(m_control, L"Update completed successfully.", true);
    Platform::Windows::Announce(nullptr, L"nobody's", false);
    Pump();
    UnhookWinEvent(hook);
    if (notifications) {
        // A UI Automation notification was raised instead; no client of it runs in this test.
        GTEST_SKIP() << "this host raises UI Automation notifications";
    }
    ASSERT_EQ(HeardNameChanges().size(), 1u);
    EXPECT_EQ(HeardNameChanges().front(), m_control);
}

TEST_F(WindowsAccessibilityTest, ANamedControlIsReadWithItsName) {
    Platform::Windows::NameControl(m_control, L"Update progress");
    IAccessible* accessible = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(m_control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&accessible)),
              S_OK);
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    const HRESULT read = accessible->get_accName(self, &name);
    accessible->Release();
    ASSERT_EQ(read, S_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, L"Update progress");
    SysFreeString(name);
}

} // namespace
