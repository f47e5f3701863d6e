#include "platform/linux/LogindSleepWatcher.h"

#include "SystemBus.h"

#include <condition_variable>
#include <gio/gio.h>
#include <mutex>
#include <thread>

namespace Platform {
namespace Linux {

namespace {

constexpr const char* kPrepareForSleep = "PrepareForSleep";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";

} // namespace

struct CLogindSleepWatcher::CState {
    Handler handler;
    std::string address;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::mutex lock;
    std::condition_variable settled;
    bool ready = false;
    bool listening = false;

    // Runs on the watcher thread, so the handler must do its own locking and must not destroy the
    // watcher, which would make the thread join itself. True means that the computer is about to
    // sleep, false that it has woken up.
    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
            return; // not the signal logind sends: ignored
        }
        gboolean sleeping = FALSE;
        g_variant_get(parameters, "(b)", &sleeping);
        static_cast<CState*>(self)->handler(sleeping != FALSE);
    }

    static gboolean Quit(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }

    // Called once per run, whether listening succeeded or not; without it the constructor would
    // wait forever.
    void Settle(bool heard) {
        std::lock_guard<std::mutex> hold(lock);
        ready = true;
        listening = heard;
        settled.notify_all();
    }

    void Run() {
        g_main_context_push_thread_default(context);
        GDBusConnection* connection = ConnectToBus(address, kBusTimeoutMs);
        guint subscription = 0;
        if (connection != nullptr) {
            // The bus passes on only the signals of the name's current owner: nobody else can make the
            // program believe that the computer sleeps.
            subscription = g_dbus_connection_signal_subscribe(
                connection, kLogindName, kLogindManager, kPrepareForSleep, kLogindPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &CState::OnSignal, this, nullptr);
            // The bus handles a connection's messages in order: once this call is answered, the match
            // rule of the subscription is in force.
            GError* error = nullptr;
            GVariant* answer =
                g_dbus_connection_call_sync(connection, kBusName, kBusPath, kBusInterface, "GetId", nullptr,
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
            if (answer == nullptr) {
                g_dbus_connection_signal_unsubscribe(connection, subscription);
                subscription = 0;
            } else {
                g_variant_unref(answer);
            }
            g_clear_error(&error);
        }
        Settle(subscription != 0);
        if (subscription != 0) {
            g_main_loop_run(loop);
            g_dbus_connection_signal_unsubscribe(connection, subscription);
        }
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context);
    }
};

CLogindSleepWatcher::CLogindSleepWatcher(Handler handler, const std::string& busAddress)
    : m_state(std::make_unique<CState>()) {
    m_state->handler = std::move(handler);
    m_state->address = busAddress;
    m_state->context = g_main_context_new();
    m_state->loop = g_main_loop_new(m_state->context, FALSE);
    CState* state = m_state.get();
    m_state->thread = std::thread([state] { state->Run(); });
    std::unique_lock<std::mutex> hold(m_state->lock);
    // The ready flag covers both a thread that settled before this wait began and a wake-up
    // without cause.
    m_state->settled.wait(hold, [state] { return state->ready; });
}

CLogindSleepWatcher::~CLogindSleepWatcher() {
    // Quitting through the context also ends a loop that has not started running yet.
    g_main_context_invoke(m_state->context, &CState::Quit, m_state->loop);
    // The loop and context may be released only after the thread has ended, as it uses both until
    // then.
    m_state->thread.join();
    g_main_loop_unref(m_state->loop);
    g_main_context_unref(m_state->context);
}

// Tells how the start went: false means that the bus could not be reached or did not answer, and
// the handler will never be called.
bool CLogindSleepWatcher::IsListening() const {
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->listening;
}

} // namespace Linux
} // namespace Platform
