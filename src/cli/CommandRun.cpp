/*
 * Turns parsed arguments into an exit status, leaving as early as it can: a parse error, help and
 * the history all return before the GUI library is started. The other commands share one setup,
 * made in the order library, platform, reporter, interrupts, and their exit code goes through the
 * reporter before that setup is taken down.
 */
#include "cli/CommandRun.h"

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/HistoryCommand.h"
#include "cli/Interrupts.h"
#include "cli/JsonReporter.h"
#include "cli/Terminal.h"
#include "language/Language.h"
#include "tool/AppPlatform.h"

#include <cstdio>
#include <wx/init.h>
#include <wx/translation.h>

namespace Cli {

namespace {

// Searches the raw words because it is asked only after parsing has failed. A --json in any
// position counts, even as another option's value.
bool WantsJson(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--json") {
            return true;
        }
    }
    return false;
}

} // namespace

int Run(const std::vector<std::string>& arguments, const ParseResult& parsed, const CommandProgram& program) {
    if (!parsed.ok) {
        // The JSON error and its closing result go to standard output and the readable text to
        // standard error, so the two never mix in one stream.
        if (WantsJson(arguments)) {
            CJsonReporter json(stdout, nullptr);
            json.Error(parsed.error, Exit::Usage);
            json.Result(parsed.options.command, Exit::Usage);
        }
        // The JSON error above keeps the English text; the person reads it in their language.
        const std::string text = CommandLine::ErrorText(program.name, parsed.error);
        std::fwrite(text.data(), 1, text.size(), stderr);
        return ToStatus(Exit::Usage);
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fwrite(program.helpText.data(), 1, program.helpText.size(), stdout);
        return ToStatus(Exit::Done);
    }

    if (options.command == Command::History) {
        // The history is a file: no library, no instrument, no reporter but the records themselves.
        return ToStatus(RunHistory(options, program.historyPath, program.name, stdout, stderr));
    }

    // A console start of the GUI library: timers and the event queue, no display.
    const wxInitializer library;
    if (!library.IsOk()) {
        std::fprintf(stderr, "%s\n",
                     std::string(wxString::Format(_("%s: the GUI library could not be started"),
                                                  wxString::FromUTF8(program.name))
                                     .utf8_str())
                         .c_str());
        return ToStatus(Exit::NoLibrary);
    }
    std::unique_ptr<IAppPlatform> platform = program.makePlatform(options.demo);
    std::unique_ptr<CReporter> reporter =
        MakeReporter(stdout, stderr, options.json, IsTerminal(stdout), TerminalColumns(stdout));
    const CInterrupts interrupts;
    Exit code = Exit::Done;
    switch (options.command) {
    case Command::List:
        code = RunList(options, *platform, *reporter);
        break;
    case Command::Check:
        code = RunCheck(options, *platform, *reporter);
        break;
    case Command::Update:
        code = RunUpdate(options, *platform, *reporter, interrupts, program.history);
        break;
    // Answered above, before the library started; the case only completes the switch.
    case Command::History:
        break;
    case Command::InstallDriver:
        code = RunInstallDriver(*platform, *reporter);
        break;
    }
    reporter->Result(options.command, code);
    // The reporter goes before the platform, and both go before the library, whose destructor runs
    // on return.
    reporter.reset();
    platform.reset();
    return ToStatus(code);
}

} // namespace Cli
