// What the virtual instrument needs from whatever carries it (a virtual USB bus, a test port, a test
// harness), and CTestHost, a deterministic carrier for tests that runs scheduled work in virtual time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace KestoSim {

// The instrument calls these only from tasks it scheduled through Schedule, never from inside one of
// its own entry points (CInstrument::ReceiveFromHost, VendorRequest, ...): a reply never arrives
// inside the call that sent the request.
class IHost {
public:
    virtual ~IHost() = default;
    // One bulk-in transfer; normally one whole frame (a split-reply fault sends a frame in two).
    virtual void SendToHost(std::vector<std::uint8_t> frame) = 0;
    // One interrupt-in packet of 1 ... 16 bytes.
    virtual void InterruptToHost(std::vector<std::uint8_t> packet) = 0;
    // The instrument disconnects itself (start of a reboot, a pulled cable).
    virtual void LeaveBus() = 0;
    // It reappears on the same path after a reboot, running the image it now runs.
    virtual void ReturnToBus() = 0;
    // Runs task after delay, on the caller's thread, never from inside Schedule itself. A delay of 0
    // still runs later. Tasks of equal due time run in the order they were scheduled.
    virtual void Schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// Records everything the instrument sends and runs its scheduled tasks when told to, in virtual time
// that starts at 0 and moves only through RunUntilIdle and Advance.
class CTestHost : public IHost {
public:
    enum class EventKind { Frame, Interrupt, LeaveBus, ReturnToBus };
    struct Event {
        EventKind kind = EventKind::Frame;
        std::chrono::milliseconds at{0};
        std::vector<std::uint8_t> bytes; // the frame or packet; empty for bus events
    };

    void SendToHost(std::vector<std::uint8_t> frame) override;
    void InterruptToHost(std::vector<std::uint8_t> packet) override;
    void LeaveBus() override;
    void ReturnToBus() override;
    void Schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

    // Runs due tasks, moving virtual time forward to each, until none is left or maxTasks have run
    // (a guard against work that schedules itself forever). Returns the number of tasks run.
    std::size_t RunUntilIdle(std::size_t maxTasks = kDefaultTaskLimit);
    // Runs the tasks due within the next `span` of virtual time, then sets the time to now + span.
    std::size_t Advance(std::chrono::milliseconds span);

    std::chrono::milliseconds Now() const { return m_now; }
    std::size_t PendingTasks() const { return m_tasks.size(); }
    // Due time of the earliest pending task; only meaningful when PendingTasks() > 0.
    std::chrono::milliseconds NextDue() const;

    // Everything received so far, oldest first.
    const std::vector<Event>& Events() const { return m_events; }
    // The events received since the last Take, oldest first; they stay in Events().
    std::vector<Event> TakeEvents();
    // The bulk-in transfers received since the last TakeFrames, oldest first.
    std::vector<std::vector<std::uint8_t>> TakeFrames();
    // Whether the instrument is present as the host sees it (LeaveBus / ReturnToBus so far).
    bool InstrumentPresent() const { return m_present; }

    // Called for each event as it arrives (for example to hand a frame to a tool-side port at once).
    void SetListener(std::function<void(const Event&)> listener) { m_listener = std::move(listener); }

    static constexpr std::size_t kDefaultTaskLimit = 1000000;

private:
    void Record(EventKind kind, std::vector<std::uint8_t> bytes);
    bool RunNext();

    std::chrono::milliseconds m_now{0};
    std::uint64_t m_sequence = 0;
    std::multimap<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> m_tasks;
    std::vector<Event> m_events;
    std::size_t m_takenEvents = 0;
    std::size_t m_takenFrames = 0;
    bool m_present = true;
    std::function<void(const Event&)> m_listener;
};

} // namespace KestoSim
