#pragma once
// Message buses for the tests of the logind clients: a private dbus-daemon, and a socket that accepts
// connections and never answers.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

constexpr auto kPatience = std::chrono::seconds(5);

// A message bus of its own, for the duration of one test.
class CPrivateBus {
public:
    CPrivateBus() {
        char pattern[] = "/tmp/vk-bus-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        m_folder = pattern;
        m_address = "unix:path=" + m_folder + "/bus";
        std::string program = VK_DBUS_DAEMON;
        std::string session = "--session";
        std::string nofork = "--nofork";
        std::string address = "--address=" + m_address;
        char* argv[] = {program.data(), session.data(), nofork.data(), address.data(), nullptr};
        if (posix_spawn(&m_daemon, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            m_daemon = -1;
        }
    }
    ~CPrivateBus() { Stop(); }
    // Ends the bus; also for a test that must end its process without running destructors.
    void Stop() {
        if (m_daemon > 0) {
            kill(m_daemon, SIGTERM);
            int status = 0;
            waitpid(m_daemon, &status, 0);
            m_daemon = -1;
        }
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
            m_folder.clear();
        }
    }
    const std::string& Address() const { return m_address; }

    // A new connection to the bus, waiting for the bus to come up; null if it never does.
    GDBusConnection* Connect() const {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (m_daemon > 0 && std::chrono::steady_clock::now() < until) {
            const auto flags =
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
            GDBusConnection* connection =
                g_dbus_connection_new_for_address_sync(m_address.c_str(), flags, nullptr, nullptr, nullptr);
            if (connection != nullptr) {
                g_dbus_connection_set_exit_on_close(connection, FALSE);
                return connection;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return nullptr;
    }

private:
    std::string m_folder;
    std::string m_address;
    pid_t m_daemon = -1;
};

// A socket where connections are accepted by the system and never answered: a stuck bus.
class CSilentBus {
public:
    CSilentBus() {
        char pattern[] = "/tmp/vk-silent-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        m_folder = pattern;
        const std::string path = m_folder + "/bus";
        m_address = "unix:path=" + path;
        m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        path.copy(name.sun_path, sizeof(name.sun_path) - 1);
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&name), sizeof(name)) != 0 ||
            listen(m_socket, 16) != 0) {
            m_address.clear();
        }
    }
    ~CSilentBus() {
        if (m_socket >= 0) {
            close(m_socket);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    bool Listening() const { return !m_address.empty(); }
    const std::string& Address() const { return m_address; }

private:
    std::string m_folder;
    std::string m_address;
    int m_socket = -1;
};

// Runs work on a thread of its own and returns its result; a hang cannot be undone in the process, so
// once bound has passed the test ends the process itself.
template <typename Work> auto WithinBound(std::chrono::seconds bound, const char* what, Work work) {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    decltype(work()) result{};
    std::thread worker([&] {
        auto value = work();
        std::lock_guard<std::mutex> hold(lock);
        result = value;
        done = true;
        finished.notify_all();
    });
    std::unique_lock<std::mutex> hold(lock);
    if (!finished.wait_for(hold, bound, [&] { return done; })) {
        std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what,
                     static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    hold.unlock();
    worker.join();
    return result;
}
