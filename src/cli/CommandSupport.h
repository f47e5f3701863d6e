#pragma once
// What the commands share: the container they work with, the wait for instruments and the reports of
// not finding one. Used by Commands.cpp and the update bench only.
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Reporter.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class IAppPlatform;

namespace Cli {

class CInstrumentPool;
struct CPoolInstrument;

using Clock = std::chrono::steady_clock;

// The OS container the command works with: the carried one or a file, checked.
struct Container {
    std::vector<std::uint8_t> fileBytes;
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    // Whether the bytes were there to be checked; a file that could not be read has been reported.
    bool read = false;
    ContainerRecord record;
    // The SHA-256 of the bytes installed, for the log.
    std::string sha256;
};

// file empty: the carried container. In this order, the first failure deciding: the file is read (a
// regular file of a container's size; reported when not), the container passes the tool's checks
// (BadContainer, described in container.record), its signature (for a file) is trusted (NotSigned).
Exit LoadContainer(const std::string& file, const std::string& signature, IAppPlatform& platform,
                   CReporter& reporter, Container& container);

// The log's record of one update: what was installed, byte for byte, and who vouched for it.
std::string UpdateLogText(const UpdateRecord& update, const Container& container);

// When the wait of --wait ends, from now.
Clock::time_point WaitDeadline(const Options& options);

// What a wait of --wait waits for, said once when it has to wait: "Waiting up to 30 s for a Velmar Kesto 4
// with serial number K4D00001...".
std::string WaitingFor(const Options& options);

// The instrument as list shows it, compared with the container.
InstrumentRecord Describe(const CPoolInstrument& instrument, const Container& container);

// Said once the bus has settled, so that a bench with more instruments than the transport serves knows
// why some of them are missing.
void NoteSlotShortage(const CInstrumentPool& pool, CReporter& reporter);

// Reports why no instrument was found (NoInstrument, CannotOpen, Stopped) and returns code.
Exit ReportNotFound(Exit code, CInstrumentPool& pool, const Options& options, CReporter& reporter);

} // namespace Cli
