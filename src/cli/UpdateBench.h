#pragma once
// The `update` command after its container is loaded: one instrument, or with --repeat a service bench
// that updates one instrument after another until the user ends it. A few named steps, and one place
// that decides the command's exit status (Status).
#include "cli/CommandSupport.h"
#include "cli/ExitCodes.h"
#include "cli/Options.h"
#include "cli/Reporter.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

class IAppPlatform;

namespace History {
class CUpdateHistory;
struct ContainerFacts;
} // namespace History

namespace Cli {

class CCommandLoop;
class CInstrumentPool;
class CInterrupts;
struct CPoolInstrument;

class CUpdateBench {
public:
    // What the bench runs on; all of it outlives the bench.
    struct Parts {
        CCommandLoop& loop;
        CInstrumentPool& pool;
        IAppPlatform& platform;
        CReporter& reporter;
        const CInterrupts& interrupts;
        // Every attempt's record (none: no history is kept), with the container's facts.
        History::CUpdateHistory* history;
        const History::ContainerFacts& containerFacts;
    };

    enum class Step {
        // Until the bus has settled with an instrument to update, the wait ran out, or the user ended it.
        WaitForInstrument = 0,
        // The one candidate chosen and shown, its OS compared with the container's, the user asked.
        CheckInstrument = 1,
        // One update, until its outcome.
        Update = 2,
        Ended = 3,
    };

    // How the bench ended.
    enum class Ending {
        Running = 0,
        // An error ended it (status in Status's error): no instrument, several, one that cannot be opened,
        // an older container, no confirmation, or the user stopping an update or the first wait.
        Error = 1,
        // Without --repeat: its one update ended.
        Single = 2,
        // With --repeat: the user ended it while it waited for the next instrument.
        EndedBetween = 3,
    };

    CUpdateBench(const Parts& parts, const Options& options, const Container& container);

    // Runs the steps until the bench ends; prints the summary of a bench (--repeat). The exit status.
    Exit Run();

    // The command's exit status, decided here only: an error that ended the bench gives its own status
    // (the error line's); a single update its result; a bench the user ended between instruments the
    // status of its latest failed update if any failed, stopped if it updated nothing, done otherwise.
    static Exit Status(Ending ending, Exit error, const std::vector<UpdateRecord>& records);

private:
    Step WaitForInstrument();
    Step CheckInstrument();
    Step Update();
    Step End(Ending ending, Exit error = Exit::Done);
    // The ready instruments the options choose that may be updated now.
    std::vector<CPoolInstrument*> Candidates() const;
    // Instruments that have left the bus since may be picked again when they come back.
    void ForgetDeparted(const std::string& except = std::string());

    Parts m_parts;
    const Options& m_options;
    const Container& m_container;
    std::vector<UpdateRecord> m_done;
    // Serial numbers of instruments updated (or failed) on this bench that have not left the bus since:
    // they are not picked again until they are plugged in anew.
    std::set<std::string> m_mustLeave;
    // The interrupts that have had their effect: one that comes between an update's end and the next wait
    // is the user ending the bench, never lost.
    std::optional<int> m_interruptsHandled;
    CPoolInstrument* m_chosen = nullptr;
    Ending m_ending = Ending::Running;
    Exit m_error = Exit::Done;
};

} // namespace Cli
