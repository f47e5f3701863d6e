#include "platform/linux/LogindSleepInhibitor.h"

#include "SystemBus.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace Platform {
namespace Linux {

namespace {

constexpr const char* kWho = "Velmar Kesto 4 OS Update";
constexpr const char* kWhy = "An OS update of the instrument is in progress";

// The bus has nobody who could take the lock: logind does not run here.
bool IsNoLogind(const GError* error) {
    if (error == nullptr || !g_dbus_error_is_remote_error(error)) {
        return false;
    }
    gchar* name = g_dbus_error_get_remote_error(error);
    const bool absent =
        name != nullptr && (g_strcmp0(name, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
                            g_strcmp0(name, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0);
    g_free(name);
    return absent;
}

} // namespace

CLogindSleepInhibitor::CLogindSleepInhibitor(std::string busAddress) : m_busAddress(std::move(busAddress)) {}

CLogindSleepInhibitor::~CLogindSleepInhibitor() {
    Release();
}

std::uint32_t CLogindSleepInhibitor::SetThreadExecutionState(std::uint32_t flags) {
    const bool stayAwake = (flags & kExecutionContinuous) != 0 && (flags & kExecutionSystemRequired) != 0;
    if (stayAwake) {
        if (!Take()) {
            return 0;
        }
    } else {
        Release();
    }
    const std::uint32_t previous = m_flags;
    m_flags = flags;
    // A program that never asked before has the plain continuous state.
    return previous != 0 ? previous : kExecutionContinuous;
}

bool CLogindSleepInhibitor::Take() {
    if (m_lock >= 0) {
        return true;
    }
    bool noBus = false;
    GDBusConnection* connection = ConnectToBus(m_busAddress, kBusTimeoutMs, &noBus);
    if (connection == nullptr) {
        // Without a bus there is no logind, and nothing that would put the machine to sleep on its
        // behalf: the request is granted as it stands. A bus that failed or never answered is a failure.
        return noBus;
    }
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, kLogindName, kLogindPath, kLogindManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", kWho, kWhy, "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        kBusTimeoutMs, nullptr, &fds, nullptr, &error);
    bool granted = false;
    if (reply != nullptr) {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        // logind keeps the lock while any copy of this descriptor is open: the program's own copy, closed
        // by the system at any exit, a crash included, and never passed on to a started program.
        const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
        if (fd >= 0) {
            m_lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            close(fd);
        }
        granted = m_lock >= 0;
        g_variant_unref(reply);
    } else {
        granted = IsNoLogind(error);
    }
    g_clear_error(&error);
    if (fds != nullptr) {
        g_object_unref(fds);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return granted;
}

void CLogindSleepInhibitor::Release() {
    if (m_lock >= 0) {
        close(m_lock);
        m_lock = -1;
    }
}

} // namespace Linux
} // namespace Platform
