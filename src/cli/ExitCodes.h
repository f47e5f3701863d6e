#pragma once
// Every exit status of every program of the tool: one table, read by the code, the help text and the
// tests (the manual page and the README repeat it; a test compares the manual page with it).
#include <array>
#include <string>

// The meanings are marked for the catalogs: the table is read by the console forms too, which do not
// use the GUI library.
#include "platform/CatalogMark.h"

namespace Cli {

enum class Exit : int {
    // The commands (list, check, update) and the answers to --help and --version.
    Done = 0,
    UpdateFailed = 1,
    Usage = 2,
    NoInstrument = 3,
    SeveralInstruments = 4,
    CannotOpen = 5,
    BadContainer = 6,
    NotSigned = 7,
    DriverNotInstalled = 8,
    Stopped = 130,
    // What a program ends with outside a command. The values are shared with the ones above, as the
    // manual page has always given them.
    NoWindow = 1,          // the window cannot be shown (no display) or the application did not start
    AnswerNotWritten = 1,  // the answer to --help or --version could not be written
    NoLibrary = 1,         // the GUI library could not start as a console library for a command
    UnexpectedFailure = 1, // a failure nothing else caught, said in one line on standard error
    NotStarted = 126,      // Windows: the console form could not start the window program
};

// Which programs return a status.
enum class ExitScope {
    Command = 0, // a command's result, also in its JSON result line
    Program = 1, // a program outside a command
};

struct ExitCodeEntry {
    Exit code;
    // A short name for JSON results, and the meaning as the help text gives it.
    const char* name;
    const char* meaning;
    ExitScope scope;
};

constexpr std::array<ExitCodeEntry, 15> kExitCodes{{
    {Exit::Done, "done",
     VK_CATALOG_TEXT("done (list printed, container valid and trusted, every update verified)"),
     ExitScope::Command},
    {Exit::UpdateFailed, "update-failed",
     VK_CATALOG_TEXT("the update failed (the engine's failure text is printed)"), ExitScope::Command},
    {Exit::Usage, "usage", VK_CATALOG_TEXT("usage error"), ExitScope::Command},
    {Exit::NoInstrument, "no-instrument", VK_CATALOG_TEXT("no instrument within the wait"),
     ExitScope::Command},
    {Exit::SeveralInstruments, "several-instruments", VK_CATALOG_TEXT("several instruments and none chosen"),
     ExitScope::Command},
    {Exit::CannotOpen, "cannot-open",
     VK_CATALOG_TEXT("the instrument cannot be opened (rights, driver, busy)"), ExitScope::Command},
    {Exit::BadContainer, "bad-container",
     VK_CATALOG_TEXT(
         "the container is invalid, not a regular file of at most 64 MiB, or older without --allow-older"),
     ExitScope::Command},
    {Exit::NotSigned, "not-signed", VK_CATALOG_TEXT("the container file is not signed by a trusted key"),
     ExitScope::Command},
    {Exit::DriverNotInstalled, "driver-not-installed",
     VK_CATALOG_TEXT("install-driver: the driver package was not installed"), ExitScope::Command},
    {Exit::Stopped, "stopped", VK_CATALOG_TEXT("stopped by the user"), ExitScope::Command},
    {Exit::NoWindow, "no-window",
     VK_CATALOG_TEXT("Without a display the window (no command) ends with status 1."), ExitScope::Program},
    {Exit::AnswerNotWritten, "answer-not-written",
     VK_CATALOG_TEXT("The answer to --help or --version could not be written: 1."), ExitScope::Program},
    {Exit::NoLibrary, "no-library", VK_CATALOG_TEXT("The GUI library could not start for a command: 1."),
     ExitScope::Program},
    {Exit::UnexpectedFailure, "unexpected-failure",
     VK_CATALOG_TEXT("A failure nothing else caught (said on standard error): 1."), ExitScope::Program},
    {Exit::NotStarted, "not-started",
     VK_CATALOG_TEXT("On Windows, the console form that cannot start the tool ends with 126."),
     ExitScope::Program},
}};

constexpr int ToStatus(Exit code) {
    return static_cast<int>(code);
}

// The name of the first entry with the code's value (a command's, for the values they share).
const char* ExitName(Exit code);

// The table as the help text shows it: one indented line per command status, then one sentence per
// status of a program outside a command.
std::string ExitCodeLines();

} // namespace Cli
