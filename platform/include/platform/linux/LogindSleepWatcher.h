#pragma once
// The computer's sleep and wake-up as systemd-logind announces them: its PrepareForSleep(true) signal
// just before the system sleeps and PrepareForSleep(false) after it woke up, heard on the system bus.
// The watcher runs a thread of its own with a private GLib main context; the handler is called on that
// thread. Where the bus or logind is absent nothing is ever heard, and nothing fails.
#include <functional>
#include <memory>
#include <string>

namespace Platform {
namespace Linux {

class CLogindSleepWatcher {
public:
    // sleeping: true before the system sleeps, false after it woke up.
    using Handler = std::function<void(bool sleeping)>;

    // busAddress: a D-Bus address to listen on; empty: the system bus. Returns once the watcher listens,
    // or once it is clear that it cannot.
    explicit CLogindSleepWatcher(Handler handler, const std::string& busAddress = std::string());
    ~CLogindSleepWatcher();
    CLogindSleepWatcher(const CLogindSleepWatcher&) = delete;
    CLogindSleepWatcher& operator=(const CLogindSleepWatcher&) = delete;

    // Whether the bus was reached and the signal is listened for.
    bool IsListening() const;

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

} // namespace Linux
} // namespace Platform
