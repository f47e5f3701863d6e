// The sleep lock as logind gives it: a stand-in for logind on a private message bus answers Inhibit with
// one end of a pipe and keeps the other, so the test sees the lock released when every copy of the
// program's end is closed, as logind does.
#include "PrivateBus.h"
#include "platform/linux/LogindSleepInhibitor.h"

#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <vector>

namespace {

using Platform::kExecutionContinuous;
using Platform::kExecutionSystemRequired;
using Platform::Linux::CLogindSleepInhibitor;

// Both flags together request the lock; the tests withdraw the request by passing
// kExecutionContinuous alone.
constexpr std::uint32_t kStayAwake = kExecutionContinuous | kExecutionSystemRequired;
// Carries the private bus address to the copy of this program that
// KillingTheProgramReleasesTheLock starts. HolderProcess skips itself when it is unset.
constexpr const char* kHolderBusVariable = "VK_TEST_INHIBIT_HOLDER_BUS";

enum class Answer { Grant, Refuse, Never };

// logind's Manager with its Inhibit method, served on a thread of its own.
class CFakeLogind {
public:
    // The new context is the thread default while the object is registered, so GLib dispatches
    // OnCall in that context, on the thread that later runs m_loop. The object is registered
    // before the name is requested, so a client that finds the name owned also finds the Inhibit
    // method.
    CFakeLogind(const CPrivateBus& bus, Answer answer) : m_answer(answer) {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        g_main_context_push_thread_default(m_context);
        m_connection = bus.Connect();
        if (m_connection != nullptr) {
            static const char* kInterface = "<node><interface name='org.freedesktop.login1.Manager'>"
                                            "<method name='Inhibit'><arg type='s' direction='in'/>"
                                            "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                            "<arg type='s' direction='in'/><arg type='h' direction='out'/>"
                                            "</method></interface></node>";
            m_info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
            static const GDBusInterfaceVTable vtable = {&CFakeLogind::OnCall, nullptr, nullptr, {}};
            g_dbus_connection_register_object(m_connection, "/org/freedesktop/login1", m_info->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            // The synchronous call needs no running main loop, so it can finish before m_thread
            // exists.
            GVariant* reply = g_dbus_connection_call_sync(
                m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            m_owner = reply != nullptr;
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
        }
        g_main_context_pop_thread_default(m_context);
        // Started last, once the members OnCall uses are set. A call that arrives earlier waits in
        // m_context until the loop runs.
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
    }
    ~CFakeLogind() {
        // The quit is queued as a source in the context instead of being called from here. If the
        // thread has not reached g_main_loop_run yet, a direct quit would be lost and the join
        // below would wait forever; a queued one is run by the loop itself.
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        // After the join OnCall can no longer run, so the rest of the destructor uses m_pending
        // and m_kept without the lock.
        m_thread.join();
        for (GDBusMethodInvocation* pending : m_pending) {
            g_object_unref(pending);
        }
        if (m_connection != nullptr) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        if (m_info != nullptr) {
            g_dbus_node_info_unref(m_info);
        }
        for (int fd : m_kept) {
            close(fd);
        }
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    bool Owner() const { return m_owner; }

    // The arguments of each Inhibit call, and whether the lock it gave is still held by someone.
    std::vector<std::string> Calls() {
        // Returns a copy made under the lock, because OnCall may append from the loop's thread at
        // any moment.
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    bool Held(std::size_t call) {
        std::lock_guard<std::mutex> hold(m_lock);
        // With no events asked for, poll reports only hang-up or error. A result of 0 means a
        // write end is still open somewhere, so the lock is held; once the last write end is
        // closed, poll returns 1. The zero timeout makes this a look, not a wait, and at() throws
        // for a call that was never recorded.
        pollfd fd{m_kept.at(call), 0, 0};
        return poll(&fd, 1, 0) == 0;
    }
    // Waits until the lock of that call is released; false when it is still held after kPatience.
    bool WaitReleased(std::size_t call) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (Held(call)) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Returns the number of calls seen, which is below count if kPatience runs out, so the caller
    // has to check it.
    std::size_t WaitForCalls(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (Calls().size() < count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Calls().size();
    }

private:
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<CFakeLogind*>(data);
        const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        // The & forms borrow the strings from parameters without copying; the std::string built
        // below makes the copy that is kept.
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        int ends[2] = {-1, -1};
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        {
            // The call is recorded before it is answered, so a client that has its answer can rely
            // on Calls() and Held() already knowing about it.
            std::lock_guard<std::mutex> hold(self->m_lock);
            self->m_calls.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
            self->m_kept.push_back(ends[0]);
        }
        if (self->m_answer == Answer::Never) {
            // No client gets this write end, so closing it makes Held() false for the call.
            close(ends[1]);
            // The reference keeps the unanswered invocation until the destructor drops it.
            self->m_pending.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
            return;
        }
        if (self->m_answer == Answer::Refuse) {
            close(ends[1]);
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Permission denied");
            return;
        }
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1); // takes the descriptor
        // The 0 is an index into the descriptor list, not a descriptor number.
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
        g_object_unref(fds);
    }

    Answer m_answer;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_info = nullptr;
    bool m_owner = false;
    std::thread m_thread;
    // Guards m_calls and m_kept, which grow together: the call at index 0 has its arguments in
    // m_calls[0] and its read end in m_kept[0].
    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<int> m_kept;
    // Needs no lock: only the loop's thread adds to it, and the destructor reads it after joining
    // that thread.
    std::vector<GDBusMethodInvocation*> m_pending;
};

// What, who, why and mode, joined with | in the order OnCall joins them.
const std::string kInhibitArguments =
    "sleep|Velmar Kesto 4 OS Update|An OS update of the instrument is in progress|block";

TEST(LogindSleepInhibitor, StayingAwakeHoldsLogindsLockUntilTheRequestIsWithdrawn) {
    CPrivateBus bus;
    CFakeLogind logind(bus, Answer::Grant);
    ASSERT_TRUE(logind.Owner());
    CLogindSleepInhibitor inhibitor(bus.Address());

    // The return value is the state before the call: kExecutionContinuous for a new inhibitor, and
    // kStayAwake for the calls that follow.
    EXPECT_EQ(inhibitor.SetThreadExecutionState(kStayAwake), kExecutionContinuous);
    EXPECT_TRUE(inhibitor.IsHoldingLock());
    ASSERT_EQ(logind.Calls(), std::vector<std::string>{kInhibitArguments});
    EXPECT_TRUE(logind.Held(0));

    // Asking again keeps the one lock.
    EXPECT_EQ(inhibitor.SetThreadExecutionState(kStayAwake), kStayAwake);
    EXPECT_EQ(logind.Calls().size(), 1u);

    EXPECT_EQ(inhibitor.SetThreadExecutionState(kExecutionContinuous), kStayAwake);
    EXPECT_FALSE(inhibitor.IsHoldingLock());
    EXPECT_TRUE(logind.WaitReleased(0));
}

// Run by the test below as a program of its own: takes the lock and waits to be killed.
TEST(LogindSleepInhibitor, HolderProcess) {
    const char* address = std::getenv(kHolderBusVariable);
    if (address == nullptr) {
        GTEST_SKIP() << "only run as the killed program of KillingTheProgramReleasesTheLock";
    }
    CLogindSleepInhibitor inhibitor(address);
    inhibitor.SetThreadExecutionState(kStayAwake);
    // pause() returns after a handled signal, so the loop keeps the inhibitor alive until the
    // process is killed and its destructor never runs.
    for (;;) {
        pause();
    }
}

// The lock dies with the program, however it ends: killed, it closes nothing itself.
TEST(LogindSleepInhibitor, KillingTheProgramReleasesTheLock) {
    CPrivateBus bus;
    CFakeLogind logind(bus, Answer::Grant);
    ASSERT_TRUE(logind.Owner());
    // In the child this link still names the running test binary, so the holder is this same
    // program with a filter that selects only HolderProcess.
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=LogindSleepInhibitor.HolderProcess";
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::vector<std::string> variables = {std::string(kHolderBusVariable) + "=" + bus.Address()};
    // The holder's environment consists of this one variable. The pointer refers into variables,
    // which must outlive the spawn.
    std::vector<char*> env = {variables[0].data(), nullptr};
    pid_t holder = -1;
    ASSERT_EQ(posix_spawn(&holder, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
    ASSERT_EQ(logind.WaitForCalls(1), 1u);
    // The answer is on its way; the lock is held once the holder has its descriptor.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    // Shows that the holder died from the signal; a skipped or failed HolderProcess would have
    // exited normally.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(logind.WaitReleased(0)) << "suspend stays blocked after the program was killed";
}

// A program the tool starts while it holds the lock (the driver installer, say) gets no copy of it: once
// the tool withdraws its request, the machine may sleep again although that program still runs.
TEST(LogindSleepInhibitor, AStartedProgramDoesNotKeepTheLock) {
    CPrivateBus bus;
    CFakeLogind logind(bus, Answer::Grant);
    ASSERT_TRUE(logind.Owner());
    CLogindSleepInhibitor inhibitor(bus.Address());
    ASSERT_EQ(inhibitor.SetThreadExecutionState(kStayAwake), kExecutionContinuous);
    ASSERT_TRUE(logind.Held(0));
    std::string program = "/bin/sleep";
    std::string seconds = "60";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    char* env[] = {nullptr};
    pid_t started = -1;
    ASSERT_EQ(posix_spawn(&started, program.c_str(), nullptr, nullptr, argv, env), 0);
    inhibitor.SetThreadExecutionState(kExecutionContinuous);
    // The result is stored and checked only after the started program is killed and reaped, so a
    // failure leaves no process behind. The wait gives up after 5 seconds while the program sleeps
    // for 60, so its own exit cannot be what released the lock.
    const bool released = logind.WaitReleased(0);
    kill(started, SIGKILL);
    waitpid(started, nullptr, 0);
    EXPECT_TRUE(released) << "the started program kept the machine awake";
}

TEST(LogindSleepInhibitor, ARefusedOrUnansweredRequestIsNotGranted) {
    for (const Answer answer : {Answer::Refuse, Answer::Never}) {
        SCOPED_TRACE(answer == Answer::Refuse ? "refused" : "never answered");
        CPrivateBus bus;
        CFakeLogind logind(bus, answer);
        ASSERT_TRUE(logind.Owner());
        CLogindSleepInhibitor inhibitor(bus.Address());
        // Runs the request on another thread and ends the whole process after 60 seconds, because
        // a request stuck on Answer::Never could not be cancelled.
        const std::uint32_t previous = WithinBound(std::chrono::seconds(60), "a sleep lock request", [&] {
            return inhibitor.SetThreadExecutionState(kStayAwake);
        });
        // Zero means the request failed, unlike the kExecutionContinuous that a first granted
        // request returns.
        EXPECT_EQ(previous, 0u);
        EXPECT_FALSE(inhibitor.IsHoldingLock());
    }
}

TEST(LogindSleepInhibitor, WithoutLogindTheRequestIsGrantedWithoutALock) {
    CPrivateBus bus;
    // Connect() waits for the daemon to come up, so the first address below is a running bus on
    // which nobody owns logind's name. The second address has no bus at all.
    ASSERT_NE(bus.Connect(), nullptr);
    for (const std::string& address : {bus.Address(), std::string("unix:path=/nonexistent/vk-bus")}) {
        SCOPED_TRACE(address);
        CLogindSleepInhibitor inhibitor(address);
        EXPECT_EQ(inhibitor.SetThreadExecutionState(kStayAwake), kExecutionContinuous);
        EXPECT_FALSE(inhibitor.IsHoldingLock());
        // The requested state is remembered even though no lock was taken, so withdrawing it
        // returns kStayAwake.
        EXPECT_EQ(inhibitor.SetThreadExecutionState(kExecutionContinuous), kStayAwake);
    }
}

TEST(LogindSleepInhibitor, AStuckBusIsAFailureNotAHang) {
    CSilentBus silent;
    ASSERT_TRUE(silent.Listening());
    CLogindSleepInhibitor inhibitor(silent.Address());
    // A bus that accepts the connection but stays silent counts as a failure and gives 0, whereas
    // an unreachable bus or one without logind grants the request.
    const std::uint32_t previous =
        WithinBound(std::chrono::seconds(60), "a sleep lock request on a silent bus",
                    [&] { return inhibitor.SetThreadExecutionState(kStayAwake); });
    EXPECT_EQ(previous, 0u);
}

} // namespace
