/*
 * Holds the command line's options and commands as tables, and derives the lookups by name and the
 * help texts from them, so a new row shows up in both. An option's row says which commands take
 * it, whether it can also stand without a command, and how its value is stored in Options. The
 * storing functions return false for a value they refuse and leave in their last argument a
 * description of what would have been accepted. The tables are built on first use and then stay
 * unchanged, so the row pointers the lookups return remain valid. One option name may have several
 * rows, one for each command that gives it another meaning.
 */
#include "cli/OptionTable.h"

#include "language/Language.h"
#include "log/HistoryRead.h"
#include "platform/CatalogMark.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace Cli {

namespace {

// A few more than the USB manager's 20 slots, so that a bench beyond them can be tried.
constexpr int kMostDemoInstruments = 24;
// A wait longer than a day is a typing mistake.
constexpr double kLongestWaitSeconds = 86400;
// Where the help's descriptions start, after the two spaces of indentation.
constexpr std::size_t kOptionColumn = 18;
// Counted after the four characters kept for an alias, so the descriptions' column is 4 + 11 = 15.
// "--record FILE" with its four blanks is 17 long and therefore stands on a line of its own.
constexpr std::size_t kProgramOptionColumn = 11;
// The longest head at present, "install-driver", has 14 characters and leaves three spaces before
// its description.
constexpr std::size_t kCommandColumn = 17;

// Seconds as people write them: digits with at most one decimal point between digits ("30", "0.5", ".5").
// strtod would also take another base ("0x10"), an exponent ("1e1"), a sign and spaces before, and reads
// the decimal point of the user's locale; the value itself is read in the C form, whatever the locale.
bool ParseSeconds(const std::string& text, double& seconds) {
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    // Without a point, point + 1 would wrap around to 0 and take the whole text as the fraction,
    // hence the separate case.
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The digit test accepts an empty part, so emptiness is checked on its own: ".5" passes, while
    // "", "." and "5." do not. In "1.2.3" the fraction is "2.3", whose point is no digit.
    if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty()) ||
        (point != std::string::npos && fraction.empty())) {
        return false;
    }
    double value = 0;
    for (const char c : whole) {
        value = value * 10 + (c - '0');
        // Tested after each digit, so the value never grows beyond 864009 (86400 * 10 + 9),
        // however long the text is.
        if (value > kLongestWaitSeconds) {
            return false; // read no further: the digits of a typing mistake may be many
        }
    }
    // Finer than a nanosecond is nothing a wait can use.
    double tenths = 0;
    // The fraction's digits are collected as a whole number and divided once: "25" gives 25 and a
    // divisor of 100, thus 0.25.
    double divisor = 1;
    for (std::size_t i = 0; i < fraction.size() && i < 9; ++i) {
        tenths = tenths * 10 + (fraction[i] - '0');
        divisor *= 10;
    }
    value += tenths / divisor;
    // The loop above saw only the whole part: "86400.5" gets through it and is refused here, while
    // "86400.0" is accepted.
    if (value > kLongestWaitSeconds) {
        return false;
    }
    // Written only on success; a refused text leaves the caller's value as it was.
    seconds = value;
    return true;
}

bool ParseCount(const std::string& text, int lowest, int& count) {
    char* end = nullptr;
    // strtol reports an overflow through errno but does not clear it on success, so a value left
    // by an earlier call would make a good number look bad.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // An empty text needs its own test: strtol returns 0 for it and leaves end on the terminator,
    // which would pass for a count of 0 where lowest is 0. Text after the digits, as in "3x",
    // leaves end on the x. The upper limit also ensures that the cast below fits.
    if (text.empty() || errno != 0 || *end != '\0' || value < lowest || value > kMostDemoInstruments) {
        return false;
    }
    count = static_cast<int>(value);
    return true;
}

using Take = std::function<bool(Options&, const std::string&, std::string&)>;

// Makes the function for an option without a value: giving the option is enough, so the value is
// ignored and the result is always true.
Take Flag(bool Options::*field) {
    return [field](Options& options, const std::string&, std::string&) {
        options.*field = true;
        return true;
    };
}

Take DemoFlag(bool DemoOptions::*field) {
    return [field](Options& options, const std::string&, std::string&) {
        options.demo.*field = true;
        return true;
    };
}

// An empty text is refused, so a field that is set holds at least one character, and one that is
// not set means the option was not given.
Take Text(std::optional<std::string> Options::*field) {
    return [field](Options& options, const std::string& value, std::string& expected) {
        if (value.empty()) {
            expected = VK_CATALOG_TEXT("a non-empty text");
            return false;
        }
        options.*field = value;
        return true;
    };
}

Take DemoCount(int DemoOptions::*field, int lowest) {
    return [field, lowest](Options& options, const std::string& value, std::string& expected) {
        // ParseCount writes straight into the field, but only when the number is accepted, so a
        // refused one leaves the default in place.
        if (!ParseCount(value, lowest, options.demo.*field)) {
            // Built from the same limits that ParseCount checks; with lowest 0 it reads "a number
            // from 0 to 24". The demo's texts are not translated, so it may be put together from
            // parts.
            expected =
                "a number from " + std::to_string(lowest) + " to " + std::to_string(kMostDemoInstruments);
            return false;
        }
        return true;
    };
}

// The separator goes before each name but the first. The help uses a space, the message about a
// wrong name a comma and a space.
std::string FaultList(const char* separator) {
    std::string known;
    for (const std::string& name : DemoFaultNames()) {
        known += (known.empty() ? "" : separator) + name;
    }
    return known;
}

// Long by nature: one row per option, in the order --help lists them.
std::vector<OptionSpec> MakeOptionTable() {
    // A row gives, in this order: name, alias, the value's name (empty when it takes none), the
    // commands that accept it, what it answers without a command, whether it belongs to the demo,
    // its help, the function that stores it and, for some, the help for its use without a command.
    const CommandSet update = CommandBit(Command::Update);
    const CommandSet history = CommandBit(Command::History);
    // The order matters beyond the help: the lookups go from top to bottom, so of the two rows
    // named --serial the one for update is found first. The row of --version has no storing
    // function; calling the empty one would throw, so it has to be tested for before use.
    return {
        {"--help", "-h", "", kEveryCommand, Answer::Help, false, VK_CATALOG_TEXT("show this help and exit"),
         Flag(&Options::help)},
        {"--version", "", "", 0, Answer::Version, false,
         VK_CATALOG_TEXT("show the tool's version and the OS version it carries, and exit"), nullptr},
        {"--serial", "", "S", update, Answer::None, false,
         VK_CATALOG_TEXT("update the instrument with serial number S"), Text(&Options::serial)},
        {"--port", "", "P", update, Answer::None, false,
         VK_CATALOG_TEXT("update the instrument at port P (as list shows it)\n"
                         "with several instruments connected, update needs one of the two"),
         Text(&Options::port)},
        {"--wait", "", "SECONDS", CommandBit(Command::List) | update, Answer::None, false,
         VK_CATALOG_TEXT("wait that long for an instrument to be connected (list, update)"),
         [](Options& options, const std::string& value, std::string& expected) {
             // Set before the value is looked at, so it has a meaning only when false is returned.
             // The limit in this text is kLongestWaitSeconds written out and has to change
             // together with it.
             expected = VK_CATALOG_TEXT("a number of seconds from 0 to 86400");
             return ParseSeconds(value, options.waitSeconds);
         }},
        {"--yes", "", "", update, Answer::None, false,
         VK_CATALOG_TEXT("do not ask for confirmation (asked on the terminal itself; without\n"
                         "one, update refuses unless --yes; any answer but y stops with 130)"),
         Flag(&Options::yes)},
        {"--container", "", "FILE", update, Answer::None, false,
         VK_CATALOG_TEXT("update from a container file instead: installed only when it is valid and\n"
                         "signed by the instrument's maker (FILE.minisig beside it, a minisign\n"
                         "signature by a key built into this program); all is checked before the\n"
                         "instrument is touched"),
         [](Options& options, const std::string& value, std::string& expected) {
             // The value is stored before it is tested, so after a false the options hold the
             // refused text; they are fit for use only when every function has returned true.
             expected = VK_CATALOG_TEXT("a file name");
             options.container = value;
             return !value.empty();
         }},
        {"--signature", "", "SIG", CommandBit(Command::Check) | update, Answer::None, false,
         VK_CATALOG_TEXT("the signature of FILE (check FILE, update --container FILE) when it is\n"
                         "not FILE.minisig"),
         [](Options& options, const std::string& value, std::string& expected) {
             expected = VK_CATALOG_TEXT("a file name");
             options.signature = value;
             return !value.empty();
         }},
        {"--allow-older", "", "", update, Answer::None, false,
         VK_CATALOG_TEXT("allow a container older than the installed OS"), Flag(&Options::allowOlder)},
        {"--repeat", "", "", update, Answer::None, false,
         VK_CATALOG_TEXT("service bench: after each verified update wait for the next\n"
                         "instrument (another one, or the same one plugged in again); Ctrl+C\n"
                         "between instruments prints a summary"),
         Flag(&Options::repeat)},
        {"--record", "", "FILE", update, Answer::Window, false,
         VK_CATALOG_TEXT("record every frame of the update in FILE (pcapng, in the layout of\n"
                         "a Linux usbmon capture; read it with Wireshark)"),
         [](Options& options, const std::string& value, std::string& expected) {
             expected = VK_CATALOG_TEXT("a file name");
             options.record = value;
             return !value.empty();
         },
         VK_CATALOG_TEXT("the window records every frame of its updates in FILE (pcapng, in\n"
                         "the layout of a Linux usbmon capture; read it with Wireshark)")},
        {"--serial", "", "S", history, Answer::None, false,
         VK_CATALOG_TEXT("(history) only the records of serial number S"), Text(&Options::serial)},
        {"--since", "", "DATE", history, Answer::None, false,
         VK_CATALOG_TEXT("(history) only updates begun at or after DATE: 2027-01-04 (UTC)\n"
                         "or 2027-01-04T03:12:45Z"),
         [](Options& options, const std::string& value, std::string& expected) {
             // The reason ParseSince gives is dropped: as with the other options, the caller
             // learns only what form is expected.
             std::string error;
             expected = VK_CATALOG_TEXT("a date (2027-01-04) or a UTC time (2027-01-04T03:12:45Z)");
             return History::ParseSince(value, options.since, error);
         }},
        {"--csv", "", "", history, Answer::None, false,
         VK_CATALOG_TEXT("(history) CSV with a header row instead of text"), Flag(&Options::csv)},
        {"--json", "", "", kEveryCommand, Answer::None, false,
         VK_CATALOG_TEXT("one JSON object per line on standard output, the result last;\n"
                         "for history the records as stored, one per line"),
         Flag(&Options::json)},
        {"--verbose", "", "", kEveryCommand, Answer::None, false,
         VK_CATALOG_TEXT("also show the log's lines on standard error"), Flag(&Options::verbose)},
        {"--instruments", "", "N", kEveryCommand, Answer::Window, true,
         "connect N virtual instruments with distinct serial numbers (1)",
         DemoCount(&DemoOptions::instruments, 0)},
        {"--bench", "", "N", kEveryCommand, Answer::None, true,
         "connect N instruments one after another, each once the one\n"
         "before it runs its new OS and has been taken away",
         DemoCount(&DemoOptions::bench, 1)},
        {"--replug", "", "", kEveryCommand, Answer::None, true,
         "after the bench's last instrument its first comes back", DemoFlag(&DemoOptions::replug)},
        {"--fault", "", "NAME", kEveryCommand, Answer::Window, true,
         "a fault of the virtual instrument: " + FaultList(" "),
         [](Options& options, const std::string& value, std::string& expected) {
             // The check reads the same list that the help and the message are made from, so a new
             // fault name is accepted and shown at once.
             const std::vector<std::string>& names = DemoFaultNames();
             options.demo.fault = value;
             expected = "one of " + FaultList(", ");
             return std::find(names.begin(), names.end(), value) != names.end();
         }},
        {"--instant", "", "", kEveryCommand, Answer::Window, true,
         "the virtual instrument answers at once (no realistic times)", DemoFlag(&DemoOptions::instant)},
    };
}

// "  <head padded to column><first line>\n" and the further lines under the first.
std::string HelpRow(const std::string& head, std::size_t column, const std::string& help) {
    // Further lines start where the first description does: with column 17 they are indented by 19
    // spaces.
    const std::string indent(2 + column, ' ');
    // A head that reaches the descriptions' column stands on a line of its own.
    std::string text =
        "  " + head + (head.size() < column ? std::string(column - head.size(), ' ') : "\n" + indent);
    std::size_t start = 0;
    // Each pass copies one line, and the piece after the last line break ends the loop. "a\nb"
    // thus gives a behind the head and b under it; an empty help still ends the row with one line
    // break.
    for (;;) {
        const std::size_t end = help.find('\n', start);
        text += help.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        if (end == std::string::npos) {
            return text;
        }
        text += indent;
        start = end + 1;
    }
}

// A row's help as the user reads it; the demo's rows are the developers' and stay English.
std::string Shown(const std::string& help) {
    // Translated at each call and not while the table is built, because the table is kept for the
    // whole run.
    return std::string(Language::Shown(wxString::FromUTF8(help)).utf8_str());
}

std::string OptionRows(bool demo) {
    std::string text;
    for (const OptionSpec& option : OptionTable()) {
        // The demo's options are listed once, in their own section, wherever else they go.
        const bool listed = option.demo || option.answer == Answer::None || !option.answerHelp.empty();
        // --help and --version drop out, since they answer without a command and have no second
        // help. --record answers too, but its second help marks it as an option of both kinds, so
        // it is listed here with its first one.
        if (option.demo == demo && option.commands != 0 && listed) {
            text += HelpRow(option.name + (option.value.empty() ? "" : " " + option.value), kOptionColumn,
                            demo ? option.help : Shown(option.help));
        }
    }
    return text;
}

} // namespace

// The one list of fault names, in the order they are shown. As a static inside the function it
// exists by the time the option table, which builds a help text from it, is made.
const std::vector<std::string>& DemoFaultNames() {
    static const std::vector<std::string> names{"refuse-erase", "refuse-begin",  "refuse-end", "stay-in-os",
                                                "no-reboot",    "wrong-version", "busy",       "no-rights",
                                                "huge-frame",   "escape-serial"};
    return names;
}

// Built by the first call, then shared. FindOption hands out pointers into this vector, so it must
// stay constant.
const std::vector<OptionSpec>& OptionTable() {
    static const std::vector<OptionSpec> table = MakeOptionTable();
    return table;
}

const std::vector<CommandSpec>& CommandTable() {
    static const std::vector<CommandSpec> table{
        {"list", Command::List, "",
         VK_CATALOG_TEXT("the instruments connected now: port, serial number, product, the image\n"
                         "it runs, the version and build of its OS, Boot, Update and TP images, and\n"
                         "whether the carried OS differs from the installed one")},
        {"check", Command::Check, "[FILE]",
         VK_CATALOG_TEXT("check an OS container file as the tool checks its own and show its\n"
                         "version, build and sections, its signature's key id and trusted comment,\n"
                         "and whether the tool would install it; without FILE, the carried container")},
        {"update", Command::Update, "",
         VK_CATALOG_TEXT("install the carried OS into one instrument and verify it, with the\n"
                         "window's steps and texts (a progress bar on a terminal, lines otherwise)")},
        {"history", Command::History, "",
         VK_CATALOG_TEXT("every update so far, oldest first: when, which instrument, the OS\n"
                         "before and after, the container installed and where it came from, and\n"
                         "the result (from the window and the commands alike)")},
        {"install-driver", Command::InstallDriver, "",
         VK_CATALOG_TEXT("install the carried USB driver package without asking, for an\n"
                         "administrator (the Windows package runs it with INSTALLDRIVER=1)")},
    };
    return table;
}

// Returns the first row of that name whatever the command, so --serial gives the row for update.
// Without demo, the demo's options are not found, just like unknown ones. The alias is compared
// only when there is one, or an empty argument would match each row without an alias.
const OptionSpec* FindOption(const std::string& option, bool demo) {
    for (const OptionSpec& row : OptionTable()) {
        if ((option == row.name || (!row.alias.empty() && option == row.alias)) && (demo || !row.demo)) {
            return &row;
        }
    }
    return nullptr;
}

// Prefers the row that the command accepts: for --serial with history the first row is passed over
// and the second returned. When no row fits, as for --csv with update, the first of that name
// comes back, so the caller can tell a misplaced option from an unknown one (null) by testing the
// row's commands.
const OptionSpec* FindOption(const std::string& option, bool demo, Command command) {
    const OptionSpec* first = nullptr;
    for (const OptionSpec& row : OptionTable()) {
        if ((option == row.name || (!row.alias.empty() && option == row.alias)) && (demo || !row.demo)) {
            if ((row.commands & CommandBit(command)) != 0) {
                return &row;
            }
            // Kept only as the fallback; a later row that fits the command still wins.
            first = first == nullptr ? &row : first;
        }
    }
    return first;
}

// Only the exact name is found, no abbreviation; null for anything else.
const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& row : CommandTable()) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

std::string ProgramOptionLines() {
    std::string text;
    for (const OptionSpec& option : OptionTable()) {
        if (option.answer != Answer::None && !option.demo) {
            // Four blanks take the place of "-h, ", so that the long names line up whether or not
            // they have an alias.
            const std::string alias = option.alias.empty() ? "    " : option.alias + ", ";
            const std::string value = option.value.empty() ? "" : " " + option.value;
            // The help for use without a command comes first when there is one: --record is
            // described here by what the window does with it, and among the commands' options by
            // what update does.
            text += HelpRow(alias + option.name + value, 4 + kProgramOptionColumn,
                            Shown(option.answerHelp.empty() ? option.help : option.answerHelp));
        }
    }
    return text;
}

std::string CommandLines() {
    std::string text;
    for (const CommandSpec& command : CommandTable()) {
        text += HelpRow(command.name + (command.argument.empty() ? "" : " " + command.argument),
                        kCommandColumn, Shown(command.help));
    }
    return text;
}

std::string CommandOptionLines() {
    return OptionRows(false);
}

std::string DemoOptionLines() {
    return OptionRows(true);
}

std::string WindowUsage(bool demo) {
    std::string text;
    for (const OptionSpec& option : OptionTable()) {
        // Without the demo this gives "[--record FILE]"; with it, "[--instruments N] [--fault
        // NAME] [--instant]" follow, in the table's order.
        if (option.answer == Answer::Window && (demo || !option.demo)) {
            text += std::string(text.empty() ? "" : " ") + "[" + option.name +
                    (option.value.empty() ? "" : " " + option.value) + "]";
        }
    }
    return text;
}

std::string DemoWindowOptionNames() {
    // Collected first, because the word before the last name depends on how many there are.
    std::vector<std::string> names;
    for (const OptionSpec& option : OptionTable()) {
        if (option.answer == Answer::Window && option.demo) {
            names.push_back(option.name);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Three names read "--instruments, --fault and --instant"; two would be joined by "and"
        // alone, a single one would stand by itself.
        text += (i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ")) + names[i];
    }
    return text;
}

} // namespace Cli
