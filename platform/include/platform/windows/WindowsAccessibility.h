#pragma once
// Announcements and names for assistive technology on Windows. A UI Automation notification is raised
// where uiautomationcore.dll (from the system folder) offers one (Windows 10 1709 and later); otherwise
// the control's name change is signalled (MSAA), and a screen reader reads the control's new text.
#include <string>
#include <windows.h>

namespace Platform::Windows {

// Announces the text on behalf of the control (the status line). important: a result or an error,
// read whole and at once; otherwise a step, read when the reader can.
void Announce(HWND control, const std::wstring& text, bool important);

// The name assistive technology gives a control that draws no text of its own (a progress bar, a
// picture): its window text and its MSAA name.
void NameControl(HWND control, const std::wstring& name);

} // namespace Platform::Windows
