// Which fix the tool names when the instrument may not be opened, decided from the rule files and from
// what a stand-in for logind says of this process's session on a private message bus.
#include "platform/linux/SessionAccess.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Platform::Linux::AccessSituation;
using Platform::Linux::ProbeAccessSituation;
using Platform::Linux::SessionAccessOptions;

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="Active" type="b" access="read"/>
    <property name="Remote" type="b" access="read"/>
    <property name="Seat" type="(so)" access="read"/>
  </interface>
</node>)xml";

// What the stand-in answers.
struct Session {
    // Session returns the object path, NoSession returns logind's error for a process outside
    // every session, and Silent sends no reply, which leaves the caller to its own timeout.
    enum class Answer { Session, NoSession, Silent };
    Answer answer = Answer::Session;
    bool active = true;
    bool remote = false;
    std::string seat = "seat0";
};

// A message bus of its own, with a stand-in for logind serving it from a thread of its own.
class CFakeLogind {
public:
    // The session is copied before the thread starts and not changed afterwards, so the callbacks
    // read it without a lock. With ownName false the bus and the objects exist, but nobody answers
    // to logind's name.
    CFakeLogind(const Session& session, bool ownName) : m_session(session) {
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
        m_address = g_test_dbus_get_bus_address(m_bus);
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        // GDBus delivers calls on registered objects to the context that is the thread default at
        // registration. Pushing m_context here sends them to the loop thread; without it they
        // would wait on the test thread's default context, which nobody runs while the probe
        // blocks.
        g_main_context_push_thread_default(m_context);
        // The bus daemon expects a client to authenticate and then to say Hello before anything
        // else; the two flags make GDBus do both.
        m_connection = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (m_connection != nullptr) {
            m_node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable managerTable = {&CFakeLogind::OnCall, nullptr, nullptr, {}};
            static const GDBusInterfaceVTable sessionTable = {nullptr, &CFakeLogind::OnProperty, nullptr, {}};
            g_dbus_connection_register_object(m_connection, "/org/freedesktop/login1", m_node->interfaces[0],
                                              &managerTable, this, nullptr, nullptr);
            g_dbus_connection_register_object(m_connection, kSessionPath, m_node->interfaces[1],
                                              &sessionTable, this, nullptr, nullptr);
            // The name is requested only after both objects are registered, so whoever finds the
            // name also finds the objects behind it.
            if (ownName) {
                GVariant* owned = g_dbus_connection_call_sync(
                    m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr,
                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
                if (owned != nullptr) {
                    g_variant_unref(owned);
                }
            }
        }
        g_main_context_pop_thread_default(m_context);
        // Started last, once the context and the loop exist. Calls that arrive earlier stay queued
        // in the context until the loop runs.
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
    }
    ~CFakeLogind() {
        // The quit is queued as a source in the loop's own context instead of being called
        // directly. If the thread has not yet entered g_main_loop_run, a direct quit would be
        // lost, because run marks the loop as running again, and the join below would hang.
        g_main_context_invoke(
            m_context,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
        // m_held is filled on the loop thread, so it is read only after the join and needs no
        // lock.
        for (GDBusMethodInvocation* held : m_held) {
            g_object_unref(held);
        }
        if (m_connection != nullptr) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        if (m_node != nullptr) {
            g_dbus_node_info_unref(m_node);
        }
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
        g_test_dbus_down(m_bus);
        g_object_unref(m_bus);
    }

    // False when the connection to the private bus failed; no object is registered then. The loop
    // thread runs in either case, so the destructor can always join it.
    bool Ready() const { return m_connection != nullptr; }
    const std::string& Address() const { return m_address; }

private:
    // Runs on the loop thread. It need not look at the method name, since GetSessionByPID is the
    // only method described for the manager.
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer self) {
        auto& logind = *static_cast<CFakeLogind*>(self);
        switch (logind.m_session.answer) {
        case Session::Answer::Session:
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
            break;
        case Session::Answer::NoSession:
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.login1.NoSessionForPID",
                                                       "PID does not belong to any known session");
            break;
        case Session::Answer::Silent:
            // The invocation is kept and left unanswered, so the probe has to run into the 300 ms
            // set in Options.
            logind.m_held.push_back(static_cast<GDBusMethodInvocation*>(g_object_ref(invocation)));
            break;
        }
    }

    static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer self) {
        const Session& session = static_cast<CFakeLogind*>(self)->m_session;
        const std::string property = name;
        if (property == "Active") {
            return g_variant_new_boolean(session.active);
        }
        if (property == "Remote") {
            return g_variant_new_boolean(session.remote);
        }
        // Seat is the only described property left at this point. D-Bus forbids an empty object
        // path, so a session without a seat is sent as the pair of an empty name and "/".
        return g_variant_new("(so)", session.seat.c_str(),
                             session.seat.empty() ? "/" : "/org/freedesktop/login1/seat/seat0");
    }

    Session m_session;
    GTestDBus* m_bus = nullptr;
    std::string m_address;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    GDBusNodeInfo* m_node = nullptr;
    std::vector<GDBusMethodInvocation*> m_held;
    std::thread m_thread;
};

class SessionAccessTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/vk-rules-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        m_rule = m_folder + "/70-velmar-kesto4.rules";
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // probe looks for it.
    void InstallRule() { std::ofstream(m_rule) << "rule\n"; }

    SessionAccessOptions Options(const CFakeLogind& logind) const {
        SessionAccessOptions options;
        options.rulePaths = {m_folder + "/absent.rules", m_rule};
        options.busAddress = logind.Address();
        options.timeout = std::chrono::milliseconds(300);
        return options;
    }

    std::string m_folder;
    std::string m_rule;
};

TEST_F(SessionAccessTest, WithoutTheRuleTheDriverPackageIsTheFixWhateverTheSession) {
    // The default session is active, local and on seat0, which would give LocalSession with a rule
    // installed. NoRule therefore shows that the missing rule outweighs the session.
    CFakeLogind logind(Session{}, true);
    ASSERT_TRUE(logind.Ready());
    EXPECT_EQ(ProbeAccessSituation(Options(logind)), AccessSituation::NoRule);
    std::filesystem::create_directory(m_rule);
    EXPECT_EQ(ProbeAccessSituation(Options(logind)), AccessSituation::NoRule) << "a folder is no rule";
}

// Local means active, not remote and on a seat: each of the three alone makes the session another one.
TEST_F(SessionAccessTest, WithTheRuleTheSessionDecides) {
    InstallRule();
    using Answer = Session::Answer;
    // The last two cases keep the values of a local session, so only the error or the silence can
    // account for their results: an error naming no session is a definite no, while silence leaves
    // the question open.
    struct Case {
        const char* name;
        Session session;
        AccessSituation expected;
    } const cases[] = {
        {"active local session on a seat",
         {Answer::Session, true, false, "seat0"},
         AccessSituation::LocalSession},
        {"inactive (another user's turn at the seat)",
         {Answer::Session, false, false, "seat0"},
         AccessSituation::NotLocalSession},
        {"remote (SSH)", {Answer::Session, true, true, ""}, AccessSituation::NotLocalSession},
        {"remote on a seat", {Answer::Session, true, true, "seat0"}, AccessSituation::NotLocalSession},
        {"no seat", {Answer::Session, true, false, ""}, AccessSituation::NotLocalSession},
        {"in no session at all", {Answer::NoSession, true, false, "seat0"}, AccessSituation::NotLocalSession},
        {"logind does not answer", {Answer::Silent, true, false, "seat0"}, AccessSituation::UnknownSession},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh bus, taken down at the end of the iteration, so no answer carries
        // over to the next one.
        CFakeLogind logind(c.session, true);
        ASSERT_TRUE(logind.Ready());
        EXPECT_EQ(ProbeAccessSituation(Options(logind)), c.expected);
    }
}

TEST_F(SessionAccessTest, WithoutLogindOrBusTheSessionIsUnknown) {
    InstallRule();
    // The bus works here, but the call to logind's name finds no owner. That must not be mistaken
    // for the NoSession reply, which gives NotLocalSession.
    CFakeLogind nobody(Session{}, false);
    ASSERT_TRUE(nobody.Ready());
    EXPECT_EQ(ProbeAccessSituation(Options(nobody)), AccessSituation::UnknownSession);
    SessionAccessOptions noBus = Options(nobody);
    // Nothing creates a socket at this path in the test's own folder, so the connection itself
    // fails, one step earlier than above.
    noBus.busAddress = "unix:path=" + m_folder + "/no-bus";
    EXPECT_EQ(ProbeAccessSituation(noBus), AccessSituation::UnknownSession);
}

} // namespace
