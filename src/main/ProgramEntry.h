#pragma once
// What every program of the tool does before and after its window: answers its command line, opens its
// log file, makes sure the GUI library can start (a process without a display gets one clear line and
// status 1, never a trap inside the toolkit), then runs the application.
#include "cli/Options.h"
#include "window/WindowSession.h"

#include <functional>
#include <memory>
#include <string>

class wxApp;
class IAppPlatform;

namespace Platform {
class IResources;
}

namespace ProgramEntry {

// Exit status when the window cannot be shown (no display) or the application failed to start.
constexpr int kStatusNoWindow = 1;
// The status of a run ended by a failure nothing else caught (said in one line on standard error).
constexpr int kStatusUnexpectedFailure = 1;

struct Program {
    // The name users type, used in answers and error lines.
    std::string name;
    // The program's resources, for the carried OS version shown by --version.
    const Platform::IResources* resources = nullptr;
    // Whether the diagnostics also go to the user's log file (the tool does; the demo does not, so that
    // it never mixes its virtual instrument into a real log).
    bool logFile = false;
    // The log file's path; empty: the user's default (LogPath::ForThisUser).
    std::string logPath;
    // The services the program runs on, as its first diagnostics line names them.
    std::string backend;
    // The demo: the commands also take the options of its virtual instruments.
    bool demo = false;
    // The services the commands run on, made once the GUI library runs as a console library.
    std::function<std::unique_ptr<IAppPlatform>(const Cli::DemoOptions&)> makeCommandPlatform;
};

// Runs the program. makeApplication creates the application object with what its window records; it is
// called only once the command line asks for the window, so --help, --version and the commands never
// touch the display.
int Run(int argc, char** argv, const Program& program,
        const std::function<wxApp*(const WindowSession&)>& makeApplication);

} // namespace ProgramEntry
