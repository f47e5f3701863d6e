#include "SystemBus.h"

namespace Platform {
namespace Linux {

namespace {

struct CConnectResult {
    GDBusConnection* connection = nullptr;
    bool done = false;
    bool refused = false;
};

void OnConnected(GObject*, GAsyncResult* result, gpointer data) {
    auto* outcome = static_cast<CConnectResult*>(data);
    GError* error = nullptr;
    outcome->connection = g_dbus_connection_new_for_address_finish(result, &error);
    outcome->refused =
        error != nullptr && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
                             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED));
    g_clear_error(&error);
    outcome->done = true;
}

gboolean CancelConnect(gpointer cancellable) {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

} // namespace

GDBusConnection* ConnectToBus(const std::string& address, int timeoutMs, bool* refused) {
    GError* error = nullptr;
    gchar* busAddress = address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
                                        : g_strdup(address.c_str());
    g_clear_error(&error);
    if (refused != nullptr) {
        *refused = busAddress == nullptr;
    }
    if (busAddress == nullptr) {
        return nullptr;
    }
    // The synchronous connect has no time limit (the authentication waits for the bus's answer): the
    // asynchronous one runs in a context of our own, cancelled by a timer.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    CConnectResult outcome;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(busAddress, flags, nullptr, cancellable, &OnConnected, &outcome);
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeoutMs));
    g_source_set_callback(timer, &CancelConnect, cancellable, nullptr);
    g_source_attach(timer, context);
    while (!outcome.done) {
        g_main_context_iteration(context, TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_free(busAddress);
    if (outcome.connection != nullptr) {
        g_dbus_connection_set_exit_on_close(outcome.connection, FALSE);
    }
    if (refused != nullptr) {
        *refused = outcome.refused;
    }
    return outcome.connection;
}

} // namespace Linux
} // namespace Platform
