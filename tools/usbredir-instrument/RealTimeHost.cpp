/*
 * Keeps tasks ordered by due time and then by a running number, so that tasks due at the same
 * moment run in the order they were scheduled.
 */
#include "RealTimeHost.h"

namespace UsbRedirInstrument {

void CTaskQueue::Schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    const Clock::time_point due = Clock::now() + (delay.count() > 0 ? delay : std::chrono::milliseconds(0));
    m_tasks.emplace(std::make_pair(due, m_sequence++), std::move(task));
}

void CTaskQueue::RunDue() {
    while (!m_tasks.empty() && m_tasks.begin()->first.first <= Clock::now()) {
        // Moved out and erased first, because the task may itself schedule tasks or clear the
        // queue.
        std::function<void()> task = std::move(m_tasks.begin()->second);
        m_tasks.erase(m_tasks.begin());
        task();
    }
}

int CTaskQueue::NextTimeoutMs() const {
    if (m_tasks.empty()) {
        return -1;
    }
    // Rounded up: with 0.4 ms left, 0 would make the caller's poll spin.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(m_tasks.begin()->first.first - Clock::now());
    return wait.count() > 0 ? static_cast<int>(wait.count()) : 0;
}

} // namespace UsbRedirInstrument
