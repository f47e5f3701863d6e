#pragma once
// The exit statuses of the commands: one table, read by the code, the help text and the tests (the
// manual page and the README repeat it).
#include <array>
#include <string>
#include <wx/translation.h>

namespace Cli {

enum class Exit : int {
    Done = 0,
    UpdateFailed = 1,
    Usage = 2,
    NoInstrument = 3,
    SeveralInstruments = 4,
    CannotOpen = 5,
    BadContainer = 6,
    NotSigned = 7,
    Stopped = 130,
};

struct ExitCodeEntry {
    Exit code;
    // A short name for JSON results, and the meaning as the help text gives it.
    const char* name;
    const char* meaning;
};

constexpr std::array<ExitCodeEntry, 9> kExitCodes{{
    {Exit::Done, "done",
     wxTRANSLATE("done (list printed, container valid and trusted, every update verified)")},
    {Exit::UpdateFailed, "update-failed",
     wxTRANSLATE("the update failed (the engine's failure text is printed)")},
    {Exit::Usage, "usage", wxTRANSLATE("usage error")},
    {Exit::NoInstrument, "no-instrument", wxTRANSLATE("no instrument within the wait")},
    {Exit::SeveralInstruments, "several-instruments", wxTRANSLATE("several instruments and none chosen")},
    {Exit::CannotOpen, "cannot-open", wxTRANSLATE("the instrument cannot be opened (rights, driver, busy)")},
    {Exit::BadContainer, "bad-container",
     wxTRANSLATE(
         "the container is invalid, not a regular file of at most 64 MiB, or older without --allow-older")},
    {Exit::NotSigned, "not-signed", wxTRANSLATE("the container file is not signed by a trusted key")},
    {Exit::Stopped, "stopped", wxTRANSLATE("stopped by the user")},
}};

inline int ToStatus(Exit code) {
    return static_cast<int>(code);
}

const char* ExitName(Exit code);

// The table as the help text shows it, one indented line per status.
std::string ExitCodeLines();

} // namespace Cli
