#include "cli/CommandLine.h"

#include "ProgramResources.h"
#include "cli/ExitCodes.h"
#include "cli/OptionTable.h"
#include "cli/Options.h"
#include "language/Language.h"
#include "log/HistoryFile.h"
#include "tool/Application.h"

#include "platform/Resources.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tarn/BinFile.h>
#include <wx/string.h>
#include <wx/translation.h>

#ifndef VK_TOOL_VERSION
#error "VK_TOOL_VERSION (the project's version) is set by the build"
#endif

namespace CommandLine {

namespace {

constexpr unsigned kVersionScale = 100;

std::string Utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

std::string CarriedOS(const Platform::IResources& resources) {
    Platform::ResourceData image;
    if (!resources.Find(ProgramResource::kBinaryType, Platform::ResourceId(ProgramResource::kOSContainerId),
                        image)) {
        return std::string("no ") + kProductName + " OS image (its resource is missing)";
    }
    // Every start asks this (the start line, --version): the check gives the container's memory back
    // stretch by stretch as it reads it, and the rest after, so that the container is never resident
    // whole; an update reads it again from the program file.
    const Tarn::BinFile::ContainerCheckResult check = Tarn::BinFile::CheckContainer(
        image.data, image.size, [&resources](const uint8_t* data, uint32_t size) {
            resources.Release(Platform::ResourceData{data, size});
        });
    resources.Release(image);
    if (check.reason != Tarn::BinFile::ContainerCheck::Ok) {
        return std::string("a broken ") + kProductName + " OS image (" + Tarn::BinFile::Describe(check) + ")";
    }
    char text[64];
    std::snprintf(text, sizeof(text), " OS v%u.%02u, build %u", check.version / kVersionScale,
                  check.version % kVersionScale, static_cast<unsigned>(check.build));
    return std::string(kProductName) + text;
}

std::string UsageLine(const std::string& program, bool demo) {
    const std::string indent = "       " + program;
    return "Usage: " + program + " [--help | --version]\n" + indent + " " + Cli::WindowUsage(demo) + "\n" +
           indent + " list [--wait SECONDS] [--json] [--verbose]\n" + indent +
           " check [FILE [--signature SIG]] [--json] [--verbose]\n" + indent +
           " update [--serial S | --port P] [--wait SECONDS] [--yes]\n" +
           "              [--container FILE [--signature SIG] [--allow-older]] [--repeat] [--record FILE]\n" +
           "              [--json] [--verbose]\n" + indent +
           " history [--serial S] [--since DATE] [--json | --csv] [--verbose]\n" + indent +
           " install-driver [--json] [--verbose]\n";
}

} // namespace

Request Parse(const std::vector<std::string>& arguments, bool demo) {
    Request request;
    if (arguments.empty()) {
        return request;
    }
    const std::string& first = arguments.front();
    if (Cli::IsCommand(first)) {
        request.action = Action::RunCommand;
        request.command = arguments;
        request.parsed = Cli::Parse(arguments, demo);
        return request;
    }
    const std::size_t equals = first.rfind("--", 0) == 0 ? first.find('=') : std::string::npos;
    const bool attached = equals != std::string::npos;
    const Cli::OptionSpec* option = Cli::FindOption(attached ? first.substr(0, equals) : first, demo);
    const Cli::Answer answer = option == nullptr ? Cli::Answer::None : option->answer;
    const bool dashed = first.size() > 1 && first[0] == '-';
    if (dashed && answer != Cli::Answer::Help && answer != Cli::Answer::Version) {
        // Any other option is the window's, or refused by the window's parser with its reason.
        request.parsed = Cli::ParseWindow(arguments, demo);
        if (!request.parsed.ok) {
            request.action = Action::Refuse;
            request.argument = request.parsed.refused;
            request.error = request.parsed.error;
            return request;
        }
        request.record = request.parsed.options.record;
        return request;
    }
    if (attached) {
        // The answers take no value.
        request.action = Action::Refuse;
        request.argument = first;
        return request;
    }
    if (answer == Cli::Answer::Help) {
        request.action = Action::ShowHelp;
    } else if (answer == Cli::Answer::Version) {
        request.action = Action::ShowVersion;
    } else {
        request.action = Action::Refuse;
        request.argument = first;
        return request;
    }
    if (arguments.size() > 1) {
        request.action = Action::Refuse;
        request.argument = arguments[1];
        request.after = first;
    }
    return request;
}

Request Parse(int argc, const char* const* argv, bool demo) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return Parse(arguments, demo);
}

std::string Introduction() {
    return Utf8(wxString::Format(
        _("Installs a new operating system into the %s keyboard over USB.\n"
          "Start it without options, plug in the instrument and press Update: the window shows\n"
          "each step while the tool reads the instrument's versions, transfers the OS it carries\n"
          "and verifies the new version. It needs a graphical session.\n"),
        kProductName));
}

std::string StoppingAnUpdate() {
    return Utf8(
               _("During an update the first Ctrl+C does not stop it (stopping would leave the\n"
                 "instrument in its update image; running update again finishes it); a second one does.\n")) +
           Utf8(_("A closed terminal (SIGHUP) or pipe stops the output, not the update: the log says so,\n"
                  "the update runs to its end and the exit status is its own (a bench then ends).\n"));
}

std::string HelpText(const std::string& program, const std::string& logPath, bool demo) {
    // The usage lines are the commands' syntax, the same in every language; each paragraph after them
    // is one text of the catalogs, so that a translation keeps its columns.
    std::string text = UsageLine(program, demo);
    text += "\n";
    // The prose, the headings and the option table's rows are read in the user's language.
    text += Introduction();
    text += "\n" + Utf8(_("Options:\n")) + Cli::ProgramOptionLines() + "\n";
    text += Utf8(_("Commands (no window, no display needed; for terminals, SSH and scripts):\n")) +
            Cli::CommandLines() + "\n";
    text += Utf8(_("Command options:\n")) + Cli::CommandOptionLines() + "\n";
    text += StoppingAnUpdate();
    text += "\n";
    text += Utf8(_("Exit status:\n"));
    text += Cli::ExitCodeLines() + "\n";
    if (demo) {
        // The demo is the developers' and the tests': its own options stay English.
        text += "Demo options (the virtual instruments; after the command):\n" + Cli::DemoOptionLines() +
                "Without a command, " + Cli::DemoWindowOptionNames() +
                " start the window on those instruments,\nconnected from the start.\n\n";
    }
    if (demo) {
        // The demo never mixes its virtual instruments into a real log.
        text += Utf8(_("The demo writes no log file: every step goes to standard error only.\n"));
        text += Utf8(_("(A command writes them there only with --verbose.)\n"));
    } else if (logPath.empty()) {
        text += Utf8(_("Every step is also written to update.log in the user's state folder, which this\n"
                       "environment does not name (set XDG_STATE_HOME or HOME).\n"));
    } else {
        // TRANSLATORS: %1$s is the log file's path, %2$s the maker's support address.
        text += Utf8(wxString::Format(_("Every step is also written to %1$s\n"
                                        "(when it reaches 1 MiB it becomes %1$s.1).\n"
                                        "When an update went wrong, send both files to %2$s.\n"),
                                      wxString::FromUTF8(logPath), VK_SUPPORT_ADDRESS));
    }
    const std::string history = HistoryPath(logPath, demo);
    if (!history.empty()) {
        text +=
            // TRANSLATORS: %1$s is the history file's path, %2$s the program's name.
            Utf8(wxString::Format(demo ? _("Every update is recorded in %1$s (the demo's own history);\n"
                                           "'%2$s history' shows it.\n")
                                       : _("Every update is recorded in %1$s;\n'%2$s history' shows it.\n"),
                                  wxString::FromUTF8(history), wxString::FromUTF8(program)));
    }
    return text;
}

std::string HistoryPath(const std::string& logPath, bool demo) {
    return History::PathBesideLog(logPath, demo ? History::kDemoFileName : History::kFileName);
}

std::string ToolVersion() {
    return VK_TOOL_VERSION;
}

std::string VersionText(const std::string& program, const Platform::IResources& resources) {
    return program + " " + VK_TOOL_VERSION + " (build " + std::to_string(kToolBuildNumber) + ")\n" +
           "Carries " + CarriedOS(resources) + "\n";
}

std::string RefusalText(const std::string& program, const std::string& argument, const std::string& after) {
    const Cli::OptionSpec* option = Cli::FindOption(argument, false);
    const bool known = option != nullptr && option->answer != Cli::Answer::None;
    const bool dashed = !argument.empty() && argument[0] == '-';
    const wxString given = wxString::FromUTF8(argument);
    const wxString what = known && !after.empty()
                              ? wxString::Format(_("'%1$s' cannot be given together with '%2$s'"), given,
                                                 wxString::FromUTF8(after))
                          : dashed ? wxString::Format(_("unknown option '%s'"), given)
                                   : wxString::Format(_("unexpected argument '%s'"), given);
    return ErrorText(program, Utf8(what));
}

std::string ErrorText(const std::string& program, const std::string& error) {
    // The parser's reasons are English (a JSON error keeps them so); the person reads them in their
    // language.
    // TRANSLATORS: %1$s is the program's name, %2$s what is wrong with its command line.
    return Utf8(wxString::Format(_("%1$s: %2$s\nTry '%1$s --help' for more information.\n"),
                                 wxString::FromUTF8(program), Language::Shown(wxString::FromUTF8(error))));
}

int Answer(const Request& request, const std::string& program, const std::string& logPath,
           const Platform::IResources& resources, bool demo) {
    std::string text;
    std::FILE* stream = stdout;
    Cli::Exit status = Cli::Exit::Done;
    switch (request.action) {
    case Action::ShowHelp:
        text = HelpText(program, logPath, demo);
        break;
    case Action::ShowVersion:
        text = VersionText(program, resources);
        break;
    case Action::Refuse:
        text = request.error.empty() ? RefusalText(program, request.argument, request.after)
                                     : ErrorText(program, request.error);
        stream = stderr;
        status = Cli::Exit::Usage;
        break;
    case Action::RunWindow:
    case Action::RunCommand:
        return Cli::ToStatus(Cli::Exit::Done);
    }
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                         std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (!written) {
        // A script that reads the answer must not take a lost one for an answer.
        const std::string why = errno != 0 ? std::strerror(errno) : "write error";
        std::fprintf(stderr, "%s\n",
                     Utf8(wxString::Format(_("%1$s: the answer could not be written: %2$s"),
                                           wxString::FromUTF8(program), wxString::FromUTF8(why)))
                         .c_str());
        return Cli::ToStatus(Cli::Exit::AnswerNotWritten);
    }
    return Cli::ToStatus(status);
}

} // namespace CommandLine
