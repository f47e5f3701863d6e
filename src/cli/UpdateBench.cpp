#include "cli/UpdateBench.h"

#include "cli/CommandLoop.h"
#include "cli/InstrumentPool.h"
#include "cli/Interrupts.h"
#include "cli/OsOrder.h"
#include "cli/StopWarning.h"
#include "cli/Terminal.h"
#include "cli/UpdateResult.h"
#include "engine/UpdateEngine.h"
#include "engine/UpdateFacts.h"
#include "language/Language.h"
#include "log/Diagnostics.h"
#include "log/UpdateHistory.h"
#include "platform/CatalogMark.h"
#include "platform/VisibleText.h"
#include "tool/AppPlatform.h"

#include "brok/USB/SystemSleep.h"
#include "platform/Terminal.h"
#include "platform/UsbPlatform.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <tarn/Protocol/Ctrl/CtrlMessages.h>

namespace Cli {

namespace {

// Serial numbers as a person reads them off the label: the case is not theirs to know.
bool SameSerial(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool Chosen(const CPoolInstrument& instrument, const Options& options) {
    return (!options.serial || SameSerial(instrument.serial, *options.serial)) &&
           (!options.port || instrument.path == *options.port);
}

enum class Confirmation {
    Yes = 0,
    No = 1,
    NoTerminal = 2,
};

// The question is a person's: it goes to the terminal itself, never to a stream a program may read or
// a redirection may hide. The product and the serial are the instrument's own words: shown, never acted on
// by the terminal.
// The answer is yes when it starts with "y" or with the letter the user's language says yes with, in
// either case; anything else, an empty answer too, is no.
Confirmation Confirm(const InstrumentRecord& record, const std::string& to) {
    const std::vector<wxString> parts{
        wxString::FromUTF8(to), wxString::FromUTF8(Platform::VisibleText(record.product)),
        wxString::FromUTF8(Platform::VisibleText(record.serial)),
        record.osKnown
            ? wxString::FromUTF8(FormatOS(record.images.front().version, record.images.front().build))
            : Language::Shown(wxTRANSLATE("unknown"))};
    const std::string question(
        Language::ShownFormat(
            // TRANSLATORS: %1$s is the OS to install, %2$s the product, %3$s its serial number, %4$s the OS
            // it has now. The answer letters in brackets are those of the yes-letter below; "N" is the answer
            // given by Enter alone.
            wxTRANSLATE("Install OS %1$s into the %2$s with serial number %3$s (now %4$s)? [y/N] "), parts)
            .utf8_str());
    std::string answer;
    if (!Platform::AskOnTerminal(question, answer)) {
        return Confirmation::NoTerminal;
    }
    // TRANSLATORS: the letter that answers yes to the question before an update (the first letter of
    // the word for yes), the one its brackets show; "y" is taken as well in every language.
    const wxString yes = Language::ShownInContext("answer yes", wxTRANSLATE_IN_CONTEXT("answer yes", "y"));
    const wxString given = wxString::FromUTF8(answer);
    const wxString first = given.empty() ? wxString() : given.Left(1).Lower();
    return !first.empty() && (first == "y" || first == yes.Lower()) ? Confirmation::Yes : Confirmation::No;
}

History::InstrumentFacts FactsOf(const InstrumentSnapshot& snapshot, const std::string& port) {
    return {snapshot.serial,  port,           snapshot.product, snapshot.hardwareVersion,
            snapshot.version, snapshot.build, snapshot.images};
}

// One update of the chosen instrument, from the start to its verification or failure.
class CUpdateRun {
public:
    CUpdateRun(CCommandLoop& loop, CInstrumentPool& pool, IAppPlatform& platform, CReporter& reporter,
               const CInterrupts& interrupts, History::CUpdateHistory* history, const Options& options)
        : m_loop(loop), m_pool(pool), m_platform(platform), m_reporter(reporter), m_interrupts(interrupts),
          m_history(history), m_options(options) {}

    // The container's facts for the history, taken once before any instrument is chosen.
    void SetContainerFacts(const History::ContainerFacts& facts) { m_containerFacts = facts; }

    UpdateRecord Run(CPoolInstrument& instrument, const Container& container) {
        UpdateRecord record;
        record.serial = instrument.serial;
        const InstrumentRecord before = Describe(instrument, container);
        record.from = before.osKnown ? FormatOS(before.images.front().version, before.images.front().build)
                                     : VK_CATALOG_TEXT("unknown");
        record.to = FormatOS(container.record.version, container.record.build);
        record.before = before.images.front();
        record.given.image = record.before.image;
        record.given.known = true;
        record.given.version = container.record.version;
        record.given.build = container.record.build;
        record.after.image = record.given.image;
        const Clock::time_point start = Clock::now();
        if (m_history != nullptr) {
            m_history->Begin(
                FactsOf(TakeSnapshot(*instrument.engine, instrument.port->GetDeviceInfo()), instrument.path),
                m_containerFacts);
        }

        m_pool.KeepWaiting(false);
        Brok::USB::AllowSystemSleep(m_platform.Usb().ExecutionState(), false);
        instrument.progress.ForgetLastText();
        instrument.progress.SetTarget(&m_reporter);
        const int interruptsBefore = m_interrupts.Count();
        bool warned = false;
        CUpdateEngine& engine = *instrument.engine;
        if (engine.StartUpdate(container.data, container.size)) {
            m_loop.RunUntil([&] {
                StopOutputAtHangUp();
                const int interrupts = m_interrupts.Count() - interruptsBefore;
                if (interrupts == 1 && !warned) {
                    m_reporter.Note(
                        StopWarning(engine.GetState(), instrument.port->GetDeviceInfo().imageType ==
                                                           Tarn::Protocol::Ctrl::kImageUpdate));
                    warned = true;
                }
                if (interrupts >= 2) {
                    engine.StopUpdate();
                }
                return engine.Outcome().has_value();
            });
        }
        m_interruptsAtEnd = m_interrupts.Count();
        instrument.progress.SetTarget(nullptr);
        Brok::USB::AllowSystemSleep(m_platform.Usb().ExecutionState(), true);
        record.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A refused start has its outcome too; an engine without one has been stopped.
        UpdateOutcome stopped;
        stopped.end = UpdateEnd::Stopped;
        const UpdateOutcome outcome = engine.Outcome().value_or(stopped);
        record.text =
            outcome.text.empty() ? instrument.progress.LastText() : std::string(outcome.text.utf8_str());
        switch (outcome.end) {
        case UpdateEnd::Verified:
            record.result = Exit::Done;
            record.after = record.given;
            record.after.version = outcome.version;
            record.after.build = outcome.build;
            break;
        case UpdateEnd::Failed:
            record.result = Exit::UpdateFailed;
            break;
        case UpdateEnd::Stopped:
            record.result = Exit::Stopped;
            record.text = VK_CATALOG_TEXT("stopped by the user");
            break;
        }
        EndHistory(instrument, record);
        return record;
    }

    // The interrupts received by the time the update ended: the ones after it are for whatever follows.
    int InterruptsAtEnd() const { return m_interruptsAtEnd; }

    // A closed terminal has nobody behind it to read or to answer: the output stops (logged), the update
    // goes on to its end.
    void StopOutputAtHangUp() {
        if (m_interrupts.HangUps() > 0 && !m_hungUp) {
            m_hungUp = true;
            m_reporter.StopOutput("the terminal hung up (SIGHUP)");
        }
    }

private:
    // The attempt's record in the history, with what the instrument reports once it ended.
    void EndHistory(CPoolInstrument& instrument, const UpdateRecord& record) {
        if (m_history == nullptr) {
            return;
        }
        History::Outcome ended;
        ended.result = UpdateResult(record.result);
        ended.status = instrument.progress.LastText();
        const InstrumentSnapshot after = ReportedOS(instrument.port->GetDeviceInfo());
        if (instrument.IsConnected()) {
            ended.version = after.version;
            ended.build = after.build;
            ended.images = after.images;
        }
        m_history->End(ended);
    }

    CCommandLoop& m_loop;
    CInstrumentPool& m_pool;
    IAppPlatform& m_platform;
    CReporter& m_reporter;
    const CInterrupts& m_interrupts;
    History::CUpdateHistory* m_history;
    const Options& m_options;
    History::ContainerFacts m_containerFacts;
    int m_interruptsAtEnd = 0;
    bool m_hungUp = false;
};

// The instrument to update, or why there is none.
Exit Choose(const std::vector<CPoolInstrument*>& candidates, CReporter& reporter, CPoolInstrument*& chosen) {
    if (candidates.size() > 1) {
        std::string text = Catalog::Filled(
            // TRANSLATORS: %s is the count of instruments (two or more).
            VK_CATALOG_TEXT("%s instruments are connected; choose one with --serial or --port:"),
            {std::to_string(candidates.size())});
        for (const CPoolInstrument* candidate : candidates) {
            text += "\n  " + Catalog::Filled(VK_CATALOG_TEXT("serial %1$s at port %2$s"),
                                             {candidate->serial, candidate->path});
        }
        reporter.Error(text, Exit::SeveralInstruments);
        return Exit::SeveralInstruments;
    }
    chosen = candidates.front();
    return Exit::Done;
}

} // namespace

CUpdateBench::CUpdateBench(const Parts& parts, const Options& options, const Container& container)
    : m_parts(parts), m_options(options), m_container(container) {}

Exit CUpdateBench::Run() {
    Step step = Step::WaitForInstrument;
    while (step != Step::Ended) {
        switch (step) {
        case Step::WaitForInstrument:
            step = WaitForInstrument();
            break;
        case Step::CheckInstrument:
            step = CheckInstrument();
            break;
        case Step::Update:
            step = Update();
            break;
        case Step::Ended:
            break;
        }
    }
    if (m_options.repeat) {
        m_parts.reporter.Summary(m_done);
    }
    return Status(m_ending, m_error, m_done);
}

Exit CUpdateBench::Status(Ending ending, Exit error, const std::vector<UpdateRecord>& records) {
    switch (ending) {
    case Ending::Error:
        return error;
    case Ending::Single:
        return records.empty() ? Exit::UpdateFailed : records.back().result;
    case Ending::EndedBetween:
        if (records.empty()) {
            return Exit::Stopped;
        }
        for (auto record = records.rbegin(); record != records.rend(); ++record) {
            if (record->result != Exit::Done) {
                return record->result;
            }
        }
        return Exit::Done;
    case Ending::Running:
        break;
    }
    // A bench that has not ended has not done its work.
    return Exit::UpdateFailed;
}

CUpdateBench::Step CUpdateBench::End(Ending ending, Exit error) {
    m_ending = ending;
    m_error = error;
    return Step::Ended;
}

std::vector<CPoolInstrument*> CUpdateBench::Candidates() const {
    std::vector<CPoolInstrument*> candidates;
    for (CPoolInstrument* instrument : m_parts.pool.Ready()) {
        if (Chosen(*instrument, m_options) && m_mustLeave.count(instrument->serial) == 0) {
            candidates.push_back(instrument);
        }
    }
    return candidates;
}

void CUpdateBench::ForgetDeparted(const std::string& except) {
    for (const std::string& serial : m_parts.pool.TakeDepartures()) {
        if (serial != except) {
            m_mustLeave.erase(serial);
        }
    }
}

CUpdateBench::Step CUpdateBench::WaitForInstrument() {
    // After a bench's first update the wait is for the next instrument, without a limit.
    const bool next = m_options.repeat && !m_done.empty();
    Options wait = m_options;
    if (next) {
        m_parts.reporter.Note(VK_CATALOG_TEXT("Waiting for the next instrument (Ctrl+C ends the bench)..."));
        wait.waitSeconds = 0;
    }
    const CInterrupts& interrupts = m_parts.interrupts;
    const int interruptsBefore = m_interruptsHandled ? *m_interruptsHandled : interrupts.Count();
    const Clock::time_point deadline = WaitDeadline(wait);
    CInstrumentPool& pool = m_parts.pool;
    bool announced = next;
    m_parts.loop.RunUntil([&] {
        ForgetDeparted();
        // A hang-up leaves nobody to end the bench with Ctrl+C: it ends it.
        if (interrupts.Count() > interruptsBefore || (next && interrupts.HangUps() > 0)) {
            return true;
        }
        // A wait that has to wait says once what for.
        if (!announced && pool.Settled() && Candidates().empty() && pool.OpenFailure().empty() &&
            wait.waitSeconds > 0) {
            announced = true;
            m_parts.reporter.Note(WaitingFor(m_options));
        }
        return pool.Settled() &&
               (!Candidates().empty() || !pool.OpenFailure().empty() || (!next && Clock::now() >= deadline));
    });
    if (interrupts.Count() > interruptsBefore || (next && interrupts.HangUps() > 0)) {
        if (next) {
            return End(Ending::EndedBetween);
        }
        return End(Ending::Error, ReportNotFound(Exit::Stopped, pool, m_options, m_parts.reporter));
    }
    const bool found = !Candidates().empty();
    NoteSlotShortage(pool, m_parts.reporter);
    if (!found) {
        const Exit code = pool.OpenFailure().empty() ? Exit::NoInstrument : Exit::CannotOpen;
        return End(Ending::Error, ReportNotFound(code, pool, m_options, m_parts.reporter));
    }
    return Step::CheckInstrument;
}

CUpdateBench::Step CUpdateBench::CheckInstrument() {
    CReporter& reporter = m_parts.reporter;
    const Exit choice = Choose(Candidates(), reporter, m_chosen);
    if (choice != Exit::Done) {
        return End(Ending::Error, choice);
    }
    const InstrumentRecord record = Describe(*m_chosen, m_container);
    reporter.Instrument(record);
    const ContainerRecord& offered = m_container.record;
    if (!m_options.container.empty() && record.osKnown &&
        IsOlderOS(offered.version, offered.build, record.images.front().version,
                  record.images.front().build) &&
        !m_options.allowOlder) {
        reporter.Error(
            // TRANSLATORS: %1$s is the container file, %2$s its OS, %3$s the installed OS.
            Catalog::Filled(VK_CATALOG_TEXT("%1$s holds OS %2$s, older than the installed %3$s; "
                                            "--allow-older installs it all the same"),
                            {offered.file, FormatOS(offered.version, offered.build),
                             FormatOS(record.images.front().version, record.images.front().build)}),
            Exit::BadContainer);
        return End(Ending::Error, Exit::BadContainer);
    }
    if (m_options.yes) {
        return Step::Update;
    }
    switch (Confirm(record, FormatOS(offered.version, offered.build))) {
    case Confirmation::Yes:
        return Step::Update;
    case Confirmation::No:
        reporter.Error(VK_CATALOG_TEXT("not confirmed; nothing was changed"), Exit::Stopped);
        return End(Ending::Error, Exit::Stopped);
    case Confirmation::NoTerminal:
        // Nobody can be asked (a script, a service): an update is never started unconfirmed.
        reporter.Error(VK_CATALOG_TEXT("no terminal to ask for confirmation on; nothing was changed (--yes "
                                       "updates without asking)"),
                       Exit::Usage);
        return End(Ending::Error, Exit::Usage);
    }
    return End(Ending::Error, Exit::Usage);
}

CUpdateBench::Step CUpdateBench::Update() {
    CUpdateRun run(m_parts.loop, m_parts.pool, m_parts.platform, m_parts.reporter, m_parts.interrupts,
                   m_parts.history, m_options);
    run.SetContainerFacts(m_parts.containerFacts);
    const UpdateRecord result = run.Run(*m_chosen, m_container);
    m_interruptsHandled = run.InterruptsAtEnd();
    Diagnostics::Line("update", wxString::FromUTF8(UpdateLogText(result, m_container)));
    m_parts.reporter.Updated(result);
    m_done.push_back(result);
    if (result.result == Exit::Stopped) {
        m_parts.reporter.Error(result.text, Exit::Stopped);
        return End(Ending::Error, Exit::Stopped);
    }
    if (!m_options.repeat) {
        if (result.result != Exit::Done) {
            m_parts.reporter.Error(result.text, result.result);
        }
        return End(Ending::Single);
    }
    // The instrument's own departures during the update were its reboots. Verified or failed, it is not
    // picked again until it has left the bus; one that is off it already (pulled out during the update)
    // is taken when it comes back.
    ForgetDeparted(result.serial);
    if (m_chosen->IsConnected()) {
        m_mustLeave.insert(result.serial);
    }
    m_chosen = nullptr;
    m_parts.pool.KeepWaiting(true);
    return Step::WaitForInstrument;
}

} // namespace Cli
