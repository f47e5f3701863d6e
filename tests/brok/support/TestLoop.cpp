/*
 * Starts wxWidgets once for the test program and gives a test an event loop that is active while
 * its CTestLoop lives. RunUntil alternates between delivering queued events, testing the condition
 * and dispatching for a short slice; RunFor is the same with a condition that never holds. The
 * constructor needs the application object, so a CTestLoop can't be built before the global
 * environment is set up.
 */
#include "TestLoop.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>

namespace BrokTest {

namespace {

// wxWidgets lives for the whole test program, as it would in the tool.
class CWxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_initializer = std::make_unique<wxInitializer>();
        ASSERT_TRUE(m_initializer->IsOk());
    }
    void TearDown() override { m_initializer.reset(); }

private:
    std::unique_ptr<wxInitializer> m_initializer;
};

// Registered during static initialisation, before the tests run; googletest takes ownership of the
// object.
const ::testing::Environment* const g_wxEnvironment = ::testing::AddGlobalTestEnvironment(new CWxEnvironment);

constexpr std::chrono::milliseconds kDispatchSlice{10};

} // namespace

CTestLoop::CTestLoop() : m_loop(wxTheApp->GetTraits()->CreateEventLoop()) {
    wxEventLoopBase::SetActive(m_loop.get());
}

CTestLoop::~CTestLoop() {
    // Queued events are delivered while this loop is still the active one.
    Drain();
    wxEventLoopBase::SetActive(nullptr);
}

void CTestLoop::Drain() {
    m_loop->DispatchTimeout(0);
    wxTheApp->ProcessPendingEvents();
}

bool CTestLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        // Tested before the deadline, so a condition that already holds succeeds even with a limit
        // of zero.
        if (done()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Short slices let a change made by another thread be noticed without an event. The added
        // 1 offsets rounding down: with 0.4 ms left the wait is 1 ms, not a busy spin at 0.
        m_loop->DispatchTimeout(static_cast<unsigned long>(std::min(left, kDispatchSlice).count() + 1));
    }
}

void CTestLoop::RunFor(std::chrono::milliseconds span) {
    RunUntil([] { return false; }, span);
}

} // namespace BrokTest
