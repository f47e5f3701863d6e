#pragma once
// Connections to the D-Bus system bus with a bound on every wait: a bus that accepts a connection and
// never answers must not hang start-up or an update.
#include <gio/gio.h>
#include <string>

namespace Platform {
namespace Linux {

// How long connecting to the bus, and each call on it, may take.
constexpr int kBusTimeoutMs = 3000;

// systemd-logind on the system bus: its name, its object and the interface of its manager.
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// A new connection to the message bus at address (empty: the system bus), or null when none was made
// within timeoutMs. refused, when given, is set when nothing listens there at all (no bus on this
// machine), as opposed to a bus that failed or did not answer in time.
GDBusConnection* ConnectToBus(const std::string& address, int timeoutMs, bool* refused = nullptr);

} // namespace Linux
} // namespace Platform
