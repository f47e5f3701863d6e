// Sleep and wake-up as systemd-logind announces them, heard on a private message bus where a stand-in
// for logind owns logind's name and sends its PrepareForSleep signal.
#include "PrivateBus.h"
#include "platform/Notifications.h"
#include "platform/linux/LogindSleepWatcher.h"
#if VK_HAVE_LIBUSB
#include "platform/linux/LibusbUsbPlatform.h"
#endif

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Platform::Linux::CLogindSleepWatcher;

// A connection that sends logind's signal; as the stand-in for logind it owns logind's name.
class CSender {
public:
    CSender(const CPrivateBus& bus, bool ownLogindName) : m_connection(bus.Connect()) {
        if (m_connection != nullptr && ownLogindName) {
            // The call waits for the bus to answer, so the name is already owned when the
            // constructor returns. With no flags set, a name owned by somebody else would queue
            // this request and give a result other than 1, leaving m_owner false.
            GVariant* reply = g_dbus_connection_call_sync(
                m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply != nullptr) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                m_owner = result == 1; // primary owner
                g_variant_unref(reply);
            }
        }
    }
    ~CSender() {
        if (m_connection != nullptr) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }
    bool Ready() const { return m_connection != nullptr; }
    bool Owner() const { return m_owner; }

    void Send(GVariant* parameters) {
        // A null destination broadcasts the signal. The call takes over the floating reference
        // from g_variant_new, so callers have nothing to release.
        g_dbus_connection_emit_signal(m_connection, nullptr, "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep", parameters,
                                      nullptr);
        // Emitting only queues the message. The flush returns once it has been written out, which
        // gives signals sent from two different connections a defined order.
        g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
    }
    void PrepareForSleep(bool sleeping) { Send(g_variant_new("(b)", sleeping ? TRUE : FALSE)); }

private:
    GDBusConnection* m_connection;
    bool m_owner = false;
};

// What a handler heard, from the watcher's thread.
class CHeard {
public:
    void Add(bool sleeping) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_heard.push_back(sleeping);
        m_changed.notify_all();
    }
    std::vector<bool> WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> hold(m_lock);
        // The wait also ends on a timeout, and the result then holds whatever arrived, so the
        // caller's comparison shows what is missing. It may also hold more than `count` entries.
        m_changed.wait_for(hold, kPatience, [&] { return m_heard.size() >= count; });
        return m_heard;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<bool> m_heard;
};

TEST(LogindSleepWatcher, HearsSleepAndWakeUpFromLogind) {
    CPrivateBus bus;
    CSender logind(bus, true);
    ASSERT_TRUE(logind.Ready());
    ASSERT_TRUE(logind.Owner());
    CHeard heard;
    // The handler refers to `heard`, which is declared first so that it outlives the watcher and
    // its thread.
    CLogindSleepWatcher watcher([&](bool sleeping) { heard.Add(sleeping); }, bus.Address());
    // The bus does not keep signals for later subscribers, so the watcher must be listening before
    // the first one is sent.
    ASSERT_TRUE(watcher.IsListening());
    logind.PrepareForSleep(true);
    logind.PrepareForSleep(false);
    EXPECT_EQ(heard.WaitFor(2), (std::vector<bool>{true, false}));
}

// Only logind is believed, and only its signal as logind sends it.
TEST(LogindSleepWatcher, IgnoresOtherSendersAndOtherForms) {
    CPrivateBus bus;
    CSender logind(bus, true);
    CSender impostor(bus, false);
    ASSERT_TRUE(logind.Ready());
    ASSERT_TRUE(impostor.Ready());
    CHeard heard;
    CLogindSleepWatcher watcher([&](bool sleeping) { heard.Add(sleeping); }, bus.Address());
    ASSERT_TRUE(watcher.IsListening());
    // Two signals to be ignored come first: one with the right form from the wrong sender, then
    // one from the right sender carrying a string instead of a boolean. Had the impostor been
    // believed, the list would start with true instead of false.
    impostor.PrepareForSleep(true);
    logind.Send(g_variant_new("(s)", "sleep"));
    logind.PrepareForSleep(false);
    // The impostor's signal reached the bus before logind's, so it would have been heard first.
    EXPECT_EQ(heard.WaitFor(1), (std::vector<bool>{false}));
}

// The watcher's thread runs a GLib loop that its destructor ends from another thread. Made and destroyed
// in quick succession, each time at once after it started listening, it must never leave the destroying
// thread waiting: a quit that the loop misses hangs the program at exit. A hang cannot be undone in the
// process, so the test ends the process itself once its bound has passed.
TEST(LogindSleepWatcher, FastCreationAndDestructionNeverHangs) {
    constexpr int kCycles = 2000;
    constexpr auto kHangBound = std::chrono::seconds(120);
    CPrivateBus bus;
    CSender logind(bus, true);
    ASSERT_TRUE(logind.Owner());
    std::mutex lock;
    std::condition_variable finished;
    int cycles = 0;
    int deaf = 0;
    bool done = false;
    std::thread cycler([&] {
        for (int i = 0; i < kCycles; ++i) {
            const bool listening = CLogindSleepWatcher([](bool) {}, bus.Address()).IsListening();
            std::lock_guard<std::mutex> hold(lock);
            ++cycles;
            deaf += listening ? 0 : 1;
        }
        std::lock_guard<std::mutex> hold(lock);
        done = true;
        finished.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock);
    if (!finished.wait_for(hold, kHangBound, [&] { return done; })) {
        std::fprintf(stderr, "FAILED: a sleep watcher was still being destroyed after %d of %d cycles\n",
                     cycles, kCycles);
        std::fflush(stderr);
        bus.Stop();
        std::_Exit(EXIT_FAILURE);
    }
    hold.unlock();
    cycler.join();
    EXPECT_EQ(deaf, 0) << "every watcher reached the bus";
}

// A bus that accepts the connection and never answers must not hang start-up.
TEST(LogindSleepWatcher, ABusThatNeverAnswersDoesNotHangStartUp) {
    CSilentBus silent;
    ASSERT_TRUE(silent.Listening());
    const bool listening = WithinBound(std::chrono::seconds(60), "a sleep watcher on a silent bus", [&] {
        return CLogindSleepWatcher([](bool) {}, silent.Address()).IsListening();
    });
    EXPECT_FALSE(listening);
}

TEST(LogindSleepWatcher, WithoutABusNothingIsHeardAndNothingFails) {
    CHeard heard;
    CLogindSleepWatcher watcher([&](bool sleeping) { heard.Add(sleeping); }, "unix:path=/nonexistent/vk-bus");
    EXPECT_FALSE(watcher.IsListening());
}

#if VK_HAVE_LIBUSB
// A window of the USB backend that records its messages.
class CPowerSink : public Platform::IWindowMessageSink {
public:
    bool Enqueue(const Platform::WindowMessage& message) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_messages.push_back(message);
        m_changed.notify_all();
        return true;
    }
    std::vector<std::uint64_t> PowerChanges(std::size_t count) {
        std::unique_lock<std::mutex> hold(m_lock);
        std::vector<std::uint64_t> changes;
        m_changed.wait_for(hold, kPatience, [&] {
            // The condition runs again on every wake-up and recounts all messages, so the list
            // must start empty each time. Otherwise a lone suspend seen on two wake-ups would
            // count as two changes and satisfy a `count` of 2 too early.
            changes.clear();
            for (const Platform::WindowMessage& message : m_messages) {
                if (message.message == Platform::kMessagePowerBroadcast) {
                    changes.push_back(message.wParam);
                }
            }
            return changes.size() >= count;
        });
        return changes;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Platform::WindowMessage> m_messages;
};

// The USB backend turns logind's announcements into the suspend and automatic-resume broadcasts that the
// USB manager acts on.
TEST(LogindSleepWatcher, TheUsbBackendBroadcastsSuspendAndResume) {
    CPrivateBus bus;
    CSender logind(bus, true);
    ASSERT_TRUE(logind.Owner());
    Platform::Linux::LibusbOptions options;
    options.pollForChanges = true;
    // One minute is far beyond the five seconds of patience, so the timed polling stays out of the
    // way while the test waits for the broadcasts.
    options.pollInterval = std::chrono::milliseconds(60000);
    options.watchSleep = true;
    options.sleepBusAddress = bus.Address();
    Platform::Linux::CLibusbUsbPlatform platform(options);
    CPowerSink sink;
    Platform::WindowHandle window = Platform::WindowHandle::Invalid;
    // The window has to exist before the signals are sent, since it is what receives the
    // broadcasts.
    ASSERT_EQ(platform.Notifications().CreateMessageWindow(sink, &window), Platform::kErrorSuccess);
    logind.PrepareForSleep(true);
    logind.PrepareForSleep(false);
    EXPECT_EQ(sink.PowerChanges(2),
              (std::vector<std::uint64_t>{Platform::kPowerSuspend, Platform::kPowerResumeAutomatic}));
    // `sink` is declared after `platform` and is therefore destroyed before it; removing the
    // window here ends the backend's use of the sink while it is still alive.
    platform.Notifications().DestroyMessageWindow(window);
}
#endif

} // namespace
