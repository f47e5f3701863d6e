// The update command's exit status, as the bench decides it from how it ended and what it updated.
#include "cli/UpdateBench.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Cli::CUpdateBench;
using Cli::Exit;
using Ending = CUpdateBench::Ending;

// The records carry nothing but a result, in the given order. An empty list stands for a bench
// that ended before its first update.
std::vector<Cli::UpdateRecord> Records(const std::vector<Exit>& results) {
    std::vector<Cli::UpdateRecord> records;
    for (const Exit result : results) {
        Cli::UpdateRecord record;
        record.result = result;
        records.push_back(record);
    }
    return records;
}

// Single and EndedBetween are judged from the records. After EndedBetween one failure outweighs
// the verified updates wherever it stands: {UpdateFailed, Done} gives UpdateFailed just as {Done,
// UpdateFailed} does, and no records at all give Stopped. A bench still Running gives UpdateFailed
// even with a verified record, so a status asked for too early does not read as success.
TEST(UpdateBenchStatus, TheEndingAndTheUpdatesDecideTheStatus) {
    struct Case {
        const char* what;
        Ending ending;
        // Counts only with Ending::Error. The other rows fill it with Done, so a different status
        // there must come from the ending or the records.
        Exit error;
        std::vector<Exit> results;
        Exit status;
    };
    const Case cases[] = {
        {"one verified update", Ending::Single, Exit::Done, {Exit::Done}, Exit::Done},
        {"one failed update", Ending::Single, Exit::Done, {Exit::UpdateFailed}, Exit::UpdateFailed},
        // The error line and the process agree, whatever the bench did before.
        {"several instruments at the start",
         Ending::Error,
         Exit::SeveralInstruments,
         {},
         Exit::SeveralInstruments},
        {"several instruments after two verified",
         Ending::Error,
         Exit::SeveralInstruments,
         {Exit::Done, Exit::Done},
         Exit::SeveralInstruments},
        {"none within the wait", Ending::Error, Exit::NoInstrument, {}, Exit::NoInstrument},
        {"one that cannot be opened", Ending::Error, Exit::CannotOpen, {Exit::Done}, Exit::CannotOpen},
        {"an update stopped", Ending::Error, Exit::Stopped, {Exit::Done, Exit::Stopped}, Exit::Stopped},
        {"ended before the first", Ending::EndedBetween, Exit::Done, {}, Exit::Stopped},
        {"ended after verified ones", Ending::EndedBetween, Exit::Done, {Exit::Done, Exit::Done}, Exit::Done},
        {"ended after the last failed",
         Ending::EndedBetween,
         Exit::Done,
         {Exit::Done, Exit::UpdateFailed},
         Exit::UpdateFailed},
        {"ended after an earlier failure",
         Ending::EndedBetween,
         Exit::Done,
         {Exit::UpdateFailed, Exit::Done},
         Exit::UpdateFailed},
        {"not ended", Ending::Running, Exit::Done, {Exit::Done}, Exit::UpdateFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides go through ToStatus, so the comparison is between converted statuses and not
        // between the Exit values themselves.
        EXPECT_EQ(Cli::ToStatus(CUpdateBench::Status(c.ending, c.error, Records(c.results))),
                  Cli::ToStatus(c.status));
    }
}

} // namespace
