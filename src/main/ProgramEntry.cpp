#include "main/ProgramEntry.h"

#include "cli/CommandLine.h"
#include "cli/CommandRun.h"
#include "cli/ExitCodes.h"
#include "language/Language.h"
#include "log/Diagnostics.h"
#include "log/LogFile.h"
#include "log/LogPath.h"
#include "log/UpdateHistory.h"
#include "main/StartLine.h"
#include "tool/Application.h"

#include "platform/SessionInstance.h"

#include <clocale>
#include <cstdio>
#include <exception>
#include <memory>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

namespace ProgramEntry {

namespace {

// The steps of the library's own entry after its start-up: OnExit runs whenever OnInit succeeded.
int RunStartedApplication() {
    if (!wxTheApp->CallOnInit()) {
        return Cli::ToStatus(Cli::Exit::NoWindow);
    }
    class CCallOnExit {
    public:
        ~CCallOnExit() { wxTheApp->OnExit(); }
    } callOnExit;
    return wxTheApp->OnRun();
}

int RunProgram(int argc, char** argv, const Program& program, const MakeApplication& makeApplication);

// A second start in the session: the first start's window comes to the front, and this one ends without
// a window, the instrument untouched.
int RaiseFirstStart(Platform::ISessionInstance& instance, const Program& program) {
    StartLine::Write(program.name, *program.resources, program.backend);
    if (!instance.AskFirstToRaise()) {
        Diagnostics::Line("second start", "the window of this session's first start could not be raised: " +
                                              wxString::FromUTF8(instance.LastFailure()));
        return Cli::ToStatus(Cli::Exit::NoWindow);
    }
    Diagnostics::Line("second start", "the window of this session's first start was raised");
    return Cli::ToStatus(Cli::Exit::Done);
}

// Support reads the log in English; this line says in which language the user read the texts.
void WriteLanguageLine(const std::vector<std::string>& requested, const std::string& language) {
    std::string asked;
    for (const std::string& one : requested) {
        asked += (asked.empty() ? "" : ", ") + one;
    }
    Diagnostics::Line("language", (language.empty() ? std::string("English") : language) +
                                      " (the system asks for " + (asked.empty() ? "none" : asked) + ")");
}

} // namespace

int Run(int argc, char** argv, const Program& program, const MakeApplication& makeApplication) {
    // Nothing leaves the program as an exception: the system would end it with an abort and a core
    // dump, and the user would see neither what failed nor a status of the table.
    try {
        return RunProgram(argc, argv, program, makeApplication);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: stopped by an unexpected failure: %s\n", program.name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: stopped by an unexpected failure\n", program.name.c_str());
    }
    return Cli::ToStatus(Cli::Exit::UnexpectedFailure);
}

namespace {

int RunProgram(int argc, char** argv, const Program& program, const MakeApplication& makeApplication) {
    // Before any text: the help and the errors of the command line are the user's language too.
    const std::vector<std::string> requested = Language::Requested();
    const std::string language = Language::UseLanguage(
        requested, Language::CatalogFolders(Language::ThisProgram()), *program.resources);
    const std::string logPath = program.logPath.empty() ? LogPath::ForThisUser() : program.logPath;
    const CommandLine::Request request = CommandLine::Parse(argc, argv, program.demo);
    if (request.action != CommandLine::Action::RunWindow &&
        request.action != CommandLine::Action::RunCommand) {
        return CommandLine::Answer(request, program.name, logPath, *program.resources, program.demo);
    }

    std::unique_ptr<CLogFile> log;
    if (program.logFile) {
        log = std::make_unique<CLogFile>(logPath, program.name);
    }
    // A command's terminal is for its results and its bar: the log's lines are shown there only when
    // asked (--verbose). The window has no terminal to shred, and keeps them on standard error.
    const bool runsCommand = request.action == CommandLine::Action::RunCommand;
    const Diagnostics::CSinkScope sink(log.get(), !runsCommand || request.parsed.options.verbose);

    // Every update attempt of the window and the commands alike; a history that cannot be written is
    // said once in the log and never stops an update.
    const std::string historyPath = CommandLine::HistoryPath(logPath, program.demo);
    History::CHistoryFile historyFile(
        historyPath, [](const std::string& text) { Diagnostics::Line("history", wxString::FromUTF8(text)); });
    History::CUpdateHistory history(
        historyFile, {CommandLine::ToolVersion(), kToolBuildNumber, wxGetOsDescription().ToStdString()});

    if (request.action == CommandLine::Action::RunCommand) {
        Cli::CommandProgram command;
        command.name = program.name;
        command.demo = program.demo;
        command.helpText = CommandLine::HelpText(program.name, logPath, program.demo);
        command.makePlatform = program.makeCommandPlatform;
        command.historyPath = historyPath;
        command.history = &history;
        StartLine::Write(program.name, *program.resources, program.backend);
        WriteLanguageLine(requested, language);
        return Cli::Run(request.command, request.parsed, command);
    }

    WindowSession session;
    session.recordPath = request.record;
    session.history = &history;
    // One window per session, decided before the application's services exist: a second start must
    // not open the instrument that the first start's window holds.
    const std::unique_ptr<Platform::ISessionInstance> instance =
        Platform::MakeSystemSessionInstance(program.name);
    const Platform::InstanceRole role = instance->Claim();
    switch (role) {
    case Platform::InstanceRole::First:
        session.instance = instance.get();
        break;
    case Platform::InstanceRole::Second:
        return RaiseFirstStart(*instance, program);
    case Platform::InstanceRole::Unguarded:
        break;
    }
    wxApp::SetInstance(makeApplication(session, request.parsed.options.demo));
    bool started = false;
    {
        // Without a display the library's start-up fails. Its own entry would then flush the report
        // through its GUI log, which needs the missing display (the toolkit traps); the report is
        // silenced here and replaced by one line.
        const wxLogNull quiet;
        started = wxEntryStart(argc, argv);
    }
    if (!started) {
#ifdef _WIN32
        std::fprintf(stderr, "%s: cannot start the window\n", program.name.c_str());
#else
        std::fprintf(stderr, "%s: cannot open display; run it from a graphical session\n",
                     program.name.c_str());
#endif
        return Cli::ToStatus(Cli::Exit::NoWindow);
    }
    // The toolkit took the user's locale for all categories; numbers keep the C form, so that
    // versions read "v1.44" and every written line stays the same in every language.
    std::setlocale(LC_NUMERIC, "C");
    StartLine::Write(program.name, *program.resources, program.backend);
    WriteLanguageLine(requested, language);
    // Said once the window can start: without a display the start's only line is that it has none.
    if (role == Platform::InstanceRole::Unguarded) {
        Diagnostics::Line("one window per session",
                          "not kept: " + wxString::FromUTF8(instance->LastFailure()));
    }
    const int status = RunStartedApplication();
    wxEntryCleanup();
    return status;
}

} // namespace

} // namespace ProgramEntry
