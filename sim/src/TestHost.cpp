/*
 * Plays the host with a virtual clock: time moves only when tasks are run or Advance is called,
 * never by waiting. Whatever the instrument does on the bus is appended to one event list, stamped
 * with the virtual time, and shown to the listener if there is one.
 */
#include "kestosim/Host.h"

namespace KestoSim {

void CTestHost::Record(EventKind kind, std::vector<std::uint8_t> bytes) {
    Event event;
    event.kind = kind;
    event.at = m_now;
    event.bytes = std::move(bytes);
    m_events.push_back(std::move(event));
    if (m_listener) {
        // A copy: the listener may make the instrument send more, which grows m_events.
        const Event copy = m_events.back();
        m_listener(copy);
    }
}

void CTestHost::SendToHost(std::vector<std::uint8_t> frame) {
    Record(EventKind::Frame, std::move(frame));
}

void CTestHost::InterruptToHost(std::vector<std::uint8_t> packet) {
    Record(EventKind::Interrupt, std::move(packet));
}

void CTestHost::LeaveBus() {
    // Set before recording, so a listener that asks already sees the instrument as absent.
    m_present = false;
    Record(EventKind::LeaveBus, {});
}

void CTestHost::ReturnToBus() {
    m_present = true;
    Record(EventKind::ReturnToBus, {});
}

void CTestHost::Schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    const std::chrono::milliseconds due = m_now + (delay.count() > 0 ? delay : std::chrono::milliseconds(0));
    // The sequence number makes keys unique and lets tasks due at the same time run in the order
    // they were scheduled.
    m_tasks.emplace(std::make_pair(due, m_sequence++), std::move(task));
}

std::chrono::milliseconds CTestHost::NextDue() const {
    return m_tasks.empty() ? m_now : m_tasks.begin()->first.first;
}

bool CTestHost::RunNext() {
    if (m_tasks.empty()) {
        return false;
    }
    auto first = m_tasks.begin();
    if (first->first.first > m_now) {
        m_now = first->first.first;
    }
    // Taken out of the queue before it runs, because the task may schedule others or run the queue
    // itself.
    std::function<void()> task = std::move(first->second);
    m_tasks.erase(first);
    task();
    return true;
}

std::size_t CTestHost::RunUntilIdle(std::size_t maxTasks) {
    std::size_t run = 0;
    // The limit ends a run in which each task schedules another. A result equal to maxTasks does
    // not tell whether tasks are left.
    while (run < maxTasks && RunNext()) {
        ++run;
    }
    return run;
}

std::size_t CTestHost::Advance(std::chrono::milliseconds span) {
    const std::chrono::milliseconds until = m_now + span;
    std::size_t run = 0;
    // The queue is looked at afresh each time, so tasks added on the way count too: Advance(100)
    // from 0 with a task at 30 that schedules another 50 later runs them at 30 and 80, then stops
    // at 100.
    while (!m_tasks.empty() && m_tasks.begin()->first.first <= until) {
        RunNext();
        ++run;
    }
    m_now = until;
    return run;
}

std::vector<CTestHost::Event> CTestHost::TakeEvents() {
    std::vector<Event> taken(m_events.begin() + static_cast<std::ptrdiff_t>(m_takenEvents), m_events.end());
    // TakeFrames keeps a position of its own, so a frame taken here is still returned there.
    m_takenEvents = m_events.size();
    return taken;
}

std::vector<std::vector<std::uint8_t>> CTestHost::TakeFrames() {
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = m_takenFrames; i < m_events.size(); ++i) {
        if (m_events[i].kind == EventKind::Frame) {
            frames.push_back(m_events[i].bytes);
        }
    }
    m_takenFrames = m_events.size();
    return frames;
}

} // namespace KestoSim
