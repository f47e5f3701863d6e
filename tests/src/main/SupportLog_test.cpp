// What support finds in the log: the run's first line names the tool, the carried OS, the system and
// the backend; every line names its process; the driver tools' own lines are there too.
#include "DriverTools.h"
#include "ProgramResources.h"
#include "log/Diagnostics.h"
#include "log/LoggedSetup.h"
#include "main/StartLine.h"

#include "platform/SetupVirtual.h"
#include "platform/virtual/VirtualDesktop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

// Keeps each line whole and in order of arrival, so tests can check the count, the text and the
// sequence.
class CLines : public Diagnostics::ILineSink {
public:
    void Write(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

std::string ThisProcess() {
#ifdef _WIN32
    return std::to_string(_getpid());
#else
    return std::to_string(static_cast<long>(::getpid()));
#endif
}

TEST(SupportLog, TheStartLineNamesToolCarriedOSSystemAndBackend) {
    const Platform::Virtual::CResources resources(ProgramResources());
    // The carried container is described in resources/kesto4_os.desc: version 144, build 2808.
    EXPECT_EQ(StartLine::Text("velmar-kesto4-update", resources, "Linux 6.1.0 x86_64", "linux (libusb)"),
              std::string("velmar-kesto4-update ") + VK_TOOL_VERSION +
                  " (build 245); carries Velmar Kesto 4 OS v1.44, build 2808; system Linux 6.1.0 x86_64; "
                  "backend linux (libusb)");

    CLines sink;
    // Lines reach the sink while this scope lives. The sink is declared first and therefore
    // destroyed last.
    const Diagnostics::CSinkScope scope(&sink);
    // Write isn't given the system's name, so the result depends on the machine, and only the
    // fixed parts around it are checked.
    StartLine::Write("velmar-kesto4-update", resources, "virtual");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(sink.lines[0].find(" start: velmar-kesto4-update "), std::string::npos) << sink.lines[0];
    EXPECT_NE(sink.lines[0].find("; system "), std::string::npos) << sink.lines[0];
}

TEST(SupportLog, EveryLineNamesItsProcessAfterTheTime) {
    CLines sink;
    const Diagnostics::CSinkScope scope(&sink);
    Diagnostics::Line("status", "hello");
    ASSERT_EQ(sink.lines.size(), 1u);
    // "YYYY-MM-DD HH:MM:SS.mmm <pid> status: hello"
    const std::string& line = sink.lines[0];
    // The time "YYYY-MM-DD HH:MM:SS.mmm" takes 10 + 1 + 12 = 23 characters, so position 23 is the
    // space before the process number. The length is asserted first because substr throws beyond
    // the end.
    ASSERT_GT(line.size(), 24u);
    EXPECT_EQ(line.substr(23), " " + ThisProcess() + " status: hello\n") << line;
}

TEST(SupportLog, TheDriverToolsLinesReachTheLogAndTheSystemsDebugOutput) {
    CLoggedSetup<Platform::CVirtualSetup> setup;
    // The driver tools are plain functions that work through a registered setup. It is a local
    // object, so it must be unregistered before the test ends, or they would keep a dangling
    // pointer.
    DriverToolsUseSetup(&setup);
    CLines sink;
    {
        // Only the lines logged on the way matter here, so the returned value is discarded.
        const Diagnostics::CSinkScope scope(&sink);
        (void)OrvaneWinUSBVersionCheck(L"09/03/2024");
    }
    DriverToolsUseSetup(nullptr);
    ASSERT_FALSE(setup.DebugLines().empty()) << "the version check logs its steps";
    // Equal counts let the loop pair line i of the log with debug line i.
    ASSERT_EQ(sink.lines.size(), setup.DebugLines().size());
    for (std::size_t i = 0; i < sink.lines.size(); ++i) {
        std::string debugLine = setup.DebugLines()[i];
        // Debug lines may end in several line breaks, but a log line has exactly one: "x\n\n" must
        // appear as " drivertools: x\n".
        while (!debugLine.empty() && debugLine.back() == '\n') {
            debugLine.pop_back();
        }
        EXPECT_NE(sink.lines[i].find(" drivertools: " + debugLine + "\n"), std::string::npos)
            << sink.lines[i];
    }
}

} // namespace
