/*
 * Keeps wxWidgets timers and queued events running without a window, by alternating pending
 * events, the caller's condition and a short dispatch. The loop is the active one for the object's
 * lifetime, and wxTheApp must exist throughout.
 */
#include "cli/CommandLoop.h"

#include <algorithm>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

namespace Cli {

namespace {

// The longest the loop sleeps between looks at its condition (interrupts are seen within it).
constexpr std::chrono::milliseconds kSlice{20};

} // namespace

CCommandLoop::CCommandLoop() : m_loop(wxTheApp->GetTraits()->CreateEventLoop()) {
    wxEventLoopBase::SetActive(m_loop.get());
}

CCommandLoop::~CCommandLoop() {
    // Drains what is still queued while this loop is active; only then is it deactivated.
    m_loop->DispatchTimeout(0);
    wxTheApp->ProcessPendingEvents();
    wxEventLoopBase::SetActive(nullptr);
}

bool CCommandLoop::RunUntil(const std::function<bool()>& done) {
    return RunUntil(done, std::chrono::steady_clock::time_point::max());
}

bool CCommandLoop::RunUntil(const std::function<bool()>& done,
                            std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        if (done()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The added millisecond keeps a remainder cut to 0, say 0.4 ms, from becoming a busy loop.
        m_loop->DispatchTimeout(static_cast<unsigned long>(std::min(left, kSlice).count() + 1));
    }
}

} // namespace Cli
