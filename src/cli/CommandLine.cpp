#include "cli/CommandLine.h"

#include <cerrno>
#include <cstring>

#include "ProgramResources.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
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
    const Tarn::BinFile::ContainerCheckResult check = Tarn::BinFile::CheckContainer(image.data, image.size);
    if (check.reason != Tarn::BinFile::ContainerCheck::Ok) {
        return std::string("a broken ") + kProductName + " OS image (" + Tarn::BinFile::Describe(check) + ")";
    }
    char text[64];
    std::snprintf(text, sizeof(text), " OS v%u.%02u, build %u", check.version / kVersionScale,
                  check.version % kVersionScale, static_cast<unsigned>(check.build));
    return std::string(kProductName) + text;
}

std::string UsageLine(const std::string& program) {
    const std::string indent = "       " + program;
    return "Usage: " + program + " [--help | --version]\n" + indent + " [--record FILE]\n" + indent +
           " list [--wait SECONDS] [--json]\n" + indent + " check [FILE [--signature SIG]] [--json]\n" +
           indent + " update [--serial S | --port P] [--wait SECONDS] [--yes]\n" +
           "              [--container FILE [--signature SIG] [--allow-older]] [--repeat] [--record FILE]\n" +
           "              [--json]\n" + indent + " history [--serial S] [--since DATE] [--json | --csv]\n";
}

} // namespace

Request Parse(const std::vector<std::string>& arguments) {
    Request request;
    if (arguments.empty()) {
        return request;
    }
    const std::string& first = arguments.front();
    if (Cli::IsCommand(first)) {
        request.action = Action::RunCommand;
        request.command = arguments;
        return request;
    }
    if (first == "--record" || first.rfind("--record=", 0) == 0) {
        // The window, recording: --record FILE or --record=FILE, and nothing else.
        const bool attached = first != "--record";
        const std::string file = attached ? first.substr(std::string("--record=").size())
                                          : (arguments.size() > 1 ? arguments[1] : std::string());
        const std::size_t used = attached ? 1 : 2;
        if (file.empty() || arguments.size() > used) {
            request.action = Action::Refuse;
            request.argument = file.empty() ? first : arguments[used];
            request.after = file.empty() ? std::string() : "--record";
            return request;
        }
        request.record = file;
        return request;
    }
    if (first == "--help" || first == "-h") {
        request.action = Action::ShowHelp;
    } else if (first == "--version") {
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

Request Parse(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return Parse(arguments);
}

std::string HelpText(const std::string& program, const std::string& logPath, bool demo) {
    // The usage lines are the commands' syntax, the same in every language; each paragraph after them
    // is one text of the catalogs, so that a translation keeps its columns.
    std::string text = UsageLine(program);
    text += "\n";
    text += Utf8(wxString::Format(
        _("Installs a new operating system into the %s keyboard over USB.\n"
          "Start it without options, plug in the instrument and press Update: the window shows\n"
          "each step while the tool reads the instrument's versions, transfers the OS it carries\n"
          "and verifies the new version. It needs a graphical session.\n"),
        kProductName));
    text += "\n";
    text += Utf8(_("Options:\n"
                   "  -h, --help     show this help and exit\n"
                   "      --version  show the tool's version and the OS version it carries, and exit\n"
                   "      --record FILE\n"
                   "                 the window records every frame of its updates in FILE (pcapng, in\n"
                   "                 the layout of a Linux usbmon capture; read it with Wireshark)\n"));
    text += "\n";
    text +=
        Utf8(_("Commands (no window, no display needed; for terminals, SSH and scripts):\n"
               "  list           the instruments connected now: port, serial number, product, the image\n"
               "                 it runs, the version and build of its OS, Boot, Update and TP images, and\n"
               "                 whether the carried OS differs from the installed one\n"
               "  check [FILE]   check an OS container file as the tool checks its own and show its\n"
               "                 version, build and sections, its signature's key id and trusted comment,\n"
               "                 and whether the tool would install it; without FILE, the carried container\n"
               "  update         install the carried OS into one instrument and verify it, with the\n"
               "                 window's steps and texts (a progress bar on a terminal, lines otherwise)\n"
               "  history        every update so far, oldest first: when, which instrument, the OS\n"
               "                 before and after, the container installed and where it came from, and\n"
               "                 the result (from the window and the commands alike)\n"));
    text += "\n";
    text += Utf8(
        _("Command options:\n"
          "  --serial S        update the instrument with serial number S\n"
          "  --port P          update the instrument at port P (as list shows it)\n"
          "                    with several instruments connected, update needs one of the two\n"
          "  --wait SECONDS    wait that long for an instrument to be connected (list, update)\n"
          "  --yes             do not ask for confirmation (asked only on a terminal, never with\n"
          "                    --json; any answer but y stops with status 130)\n"
          "  --container FILE  update from a container file instead: installed only when it is valid and\n"
          "                    signed by the instrument's maker (FILE.minisig beside it, a minisign\n"
          "                    signature by a key built into this program); all is checked before the\n"
          "                    instrument is touched\n"
          "  --signature SIG   the signature of FILE (check FILE, update --container FILE) when it is\n"
          "                    not FILE.minisig\n"
          "  --allow-older     allow a container older than the installed OS\n"
          "  --repeat          service bench: after each verified update wait for the next\n"
          "                    instrument (another one, or the same one plugged in again); Ctrl+C\n"
          "                    between instruments prints a summary\n"
          "  --record FILE     record every frame of the update in FILE (pcapng, in the layout of\n"
          "                    a Linux usbmon capture; read it with Wireshark)\n"
          "  --serial S        (history) only the records of serial number S\n"
          "  --since DATE      (history) only updates begun at or after DATE: 2027-01-04 (UTC)\n"
          "                    or 2027-01-04T03:12:45Z\n"
          "  --csv             (history) CSV with a header row instead of text\n"
          "  --json            one JSON object per line on standard output, the result last;\n"
          "                    for history the records as stored, one per line\n"));
    text += "\n";
    text +=
        Utf8(_("During an update the first Ctrl+C does not stop it (stopping would leave the\n"
               "instrument in its update image; running update again finishes it); a second one does.\n"));
    text += "\n";
    text += Utf8(_("Exit status:\n"));
    text += Cli::ExitCodeLines();
    text += Utf8(_("  Without a display the window (no command) ends with status 1.\n"));
    text += "\n";
    if (demo) {
        // The demo is the developers' and the tests': its own options stay English.
        text += "Demo options (the virtual instruments; after the command):\n"
                "  --instruments N   connect N virtual instruments with distinct serial numbers (1)\n"
                "  --bench N         connect N instruments one after another, each once the one\n"
                "                    before it runs its new OS and has been taken away\n"
                "  --replug          after the bench's last instrument its first comes back\n"
                "  --fault NAME      a fault of the virtual instrument:";
        for (const std::string& name : Cli::DemoFaultNames()) {
            text += " " + name;
        }
        text += "\n"
                "  --instant         the virtual instrument answers at once (no realistic times)\n"
                "\n";
    }
    if (demo) {
        // The demo never mixes its virtual instruments into a real log.
        text += Utf8(_("The demo writes no log file: every step goes to standard error only.\n"));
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
        text += "Every update is recorded in " + history + (demo ? " (the demo's own history)" : "") +
                ";\n'" + program + " history' shows it.\n";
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
    const bool known = argument == "--help" || argument == "-h" || argument == "--version";
    const bool option = !argument.empty() && argument[0] == '-';
    const std::string what = known && !after.empty()
                                 ? "'" + argument + "' cannot be given together with '" + after + "'"
                                 : (option ? "unknown option '" : "unexpected argument '") + argument + "'";
    return program + ": " + what + "\n" + "Try '" + program + " --help' for more information.\n";
}

int Answer(const Request& request, const std::string& program, const std::string& logPath,
           const Platform::IResources& resources, bool demo) {
    std::string text;
    std::FILE* stream = stdout;
    int status = kStatusAnswered;
    switch (request.action) {
    case Action::ShowHelp:
        text = HelpText(program, logPath, demo);
        break;
    case Action::ShowVersion:
        text = VersionText(program, resources);
        break;
    case Action::Refuse:
        text = RefusalText(program, request.argument, request.after);
        stream = stderr;
        status = kStatusUsage;
        break;
    case Action::RunWindow:
    case Action::RunCommand:
        return kStatusAnswered;
    }
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                         std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (!written) {
        // A script that reads the answer must not take a lost one for an answer.
        const std::string why = errno != 0 ? std::strerror(errno) : "write error";
        std::fprintf(stderr, "%s: the answer could not be written: %s\n", program.c_str(), why.c_str());
        return kStatusWriteFailed;
    }
    return status;
}

} // namespace CommandLine
