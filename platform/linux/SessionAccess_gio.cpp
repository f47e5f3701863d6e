#include "platform/linux/SessionAccess.h"

#include "SystemBus.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace Linux {

namespace {

constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

bool RuleInstalled(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            return true;
        }
    }
    return false;
}

// A bus connection whose every wait is bounded; null when the bus cannot be reached.
class CBus {
public:
    CBus(const std::string& address, int timeoutMs)
        : m_connection(ConnectToBus(address, timeoutMs)), m_timeoutMs(timeoutMs) {}
    ~CBus() {
        if (m_connection != nullptr) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }
    CBus(const CBus&) = delete;
    CBus& operator=(const CBus&) = delete;

    bool Reached() const { return m_connection != nullptr; }

    // The answer of type replyType, or null. refused: set when logind itself answered with an error
    // (rather than the bus, for a logind that is absent, or the time limit).
    GVariant* Call(const char* path, const char* interface, const char* method, GVariant* arguments,
                   const char* replyType, bool* refused = nullptr) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_sync(
            m_connection, kLogindName, path, interface, method, arguments, G_VARIANT_TYPE(replyType),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, m_timeoutMs, nullptr, &error);
        if (refused != nullptr) {
            gchar* remote = error != nullptr ? g_dbus_error_get_remote_error(error) : nullptr;
            *refused = remote != nullptr && g_str_has_prefix(remote, kLogindName);
            g_free(remote);
        }
        g_clear_error(&error);
        return answer;
    }

    // A property of a session; null when it cannot be read.
    GVariant* SessionProperty(const char* session, const char* name) {
        GVariant* answer =
            Call(session, kProperties, "Get", g_variant_new("(ss)", kLogindSession, name), "(v)");
        if (answer == nullptr) {
            return nullptr;
        }
        GVariant* value = nullptr;
        g_variant_get(answer, "(v)", &value);
        g_variant_unref(answer);
        return value;
    }

private:
    GDBusConnection* m_connection;
    int m_timeoutMs;
};

// -1: could not be read.
int SessionFlag(CBus& bus, const char* session, const char* name) {
    GVariant* value = bus.SessionProperty(session, name);
    int flag = -1;
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        flag = g_variant_get_boolean(value) ? 1 : 0;
    }
    if (value != nullptr) {
        g_variant_unref(value);
    }
    return flag;
}

// -1: could not be read; 0: no seat; 1: a seat.
int SessionHasSeat(CBus& bus, const char* session) {
    GVariant* value = bus.SessionProperty(session, "Seat");
    int seat = -1;
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE("(so)"))) {
        const gchar* id = nullptr;
        g_variant_get(value, "(&so)", &id, nullptr);
        seat = (id != nullptr && *id != '\0') ? 1 : 0;
    }
    if (value != nullptr) {
        g_variant_unref(value);
    }
    return seat;
}

} // namespace

AccessSituation ProbeAccessSituation(const SessionAccessOptions& options) {
    if (!RuleInstalled(options.rulePaths)) {
        return AccessSituation::NoRule;
    }
    CBus bus(options.busAddress, static_cast<int>(options.timeout.count()));
    if (!bus.Reached()) {
        return AccessSituation::UnknownSession;
    }
    const pid_t pid = options.pid != 0 ? options.pid : ::getpid();
    bool answeredByLogind = false;
    GVariant* answer = bus.Call(kLogindPath, kLogindManager, "GetSessionByPID",
                                g_variant_new("(u)", static_cast<guint32>(pid)), "(o)", &answeredByLogind);
    if (answer == nullptr) {
        // A process that logind knows in no session (a service, a login without logind's session
        // module) is not the local user's either; no answer at all tells nothing.
        return answeredByLogind ? AccessSituation::NotLocalSession : AccessSituation::UnknownSession;
    }
    gchar* session = nullptr;
    g_variant_get(answer, "(o)", &session);
    g_variant_unref(answer);
    const int active = SessionFlag(bus, session, "Active");
    const int remote = SessionFlag(bus, session, "Remote");
    const int seat = SessionHasSeat(bus, session);
    g_free(session);
    if (active < 0 || remote < 0 || seat < 0) {
        return AccessSituation::UnknownSession;
    }
    return active == 1 && remote == 0 && seat == 1 ? AccessSituation::LocalSession
                                                   : AccessSituation::NotLocalSession;
}

} // namespace Linux
} // namespace Platform
