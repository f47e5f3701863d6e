#pragma once
// What every program of the tool does before and after its window: answers its command line, opens its
// log file, makes sure the GUI library can start (a process without a display gets one clear line and
// Cli::Exit::NoWindow, never a trap inside the toolkit), then runs the application.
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

// Creates the application object with what its window records and, in the demo, the virtual
// instruments its options chose (none chosen: DemoOptions::chosen is false).
using MakeApplication = std::function<wxApp*(const WindowSession&, const Cli::DemoOptions&)>;

// Runs the program. makeApplication is called only once the command line asks for the window, so
// --help, --version and the commands never touch the display.
int Run(int argc, char** argv, const Program& program, const MakeApplication& makeApplication);

} // namespace ProgramEntry
