#include "cli/Commands.h"

#include "ProgramResources.h"
#include "cli/CommandLoop.h"
#include "cli/ContainerFile.h"
#include "cli/InstrumentPool.h"
#include "cli/Interrupts.h"
#include "cli/OsOrder.h"
#include "cli/Terminal.h"
#include "engine/UpdateEngine.h"
#include "engine/UpdateFacts.h"
#include "log/Diagnostics.h"
#include "log/UpdateHistory.h"
#include "platform/VisibleText.h"
#include "tool/AppPlatform.h"
#include "tool/Application.h"
#include "trust/ContainerSignature.h"
#include "trust/Sha256.h"
#include "trust/TrustedKeys.h"

#include "brok/USB/SystemSleep.h"
#include "platform/Desktop.h"
#include "platform/Resources.h"
#include "platform/UsbPlatform.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <tarn/BinFile.h>

namespace Cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCarriedName = "(carried OS)";
// The images the engine reads, in its order.
constexpr int kListedImages[] = {0, 5, 4, 1};
constexpr const char* kStopWarning =
    "Stopping now leaves the instrument in its update image; it can be finished by running update again. "
    "Press Ctrl+C again to stop all the same.";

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

// Who vouches for a valid container: the program for its own, a signature by a compiled-in key whose
// trusted comment names this container for a file.
void CheckTrust(const std::string& file, const std::string& signaturePath, Container& container) {
    SignatureRecord& record = container.record.signature;
    record.checked = true;
    if (file.empty()) {
        record.carried = true;
        record.trusted = true;
        record.verdict = Trust::ContainerTrustName(Trust::ContainerTrust::Carried);
        return;
    }
    const Trust::SignatureFile signature =
        Trust::ReadSignatureFile(signaturePath.empty() ? Trust::DefaultSignaturePath(file) : signaturePath);
    const Trust::ContainerTrustReport report = Trust::CheckContainerSignature(
        container.data, container.size, static_cast<std::uint16_t>(container.record.version),
        static_cast<std::uint16_t>(container.record.build), file, signature, Trust::CompiledKeys());
    record.file = signature.name;
    record.trusted = report.state == Trust::ContainerTrust::Verified;
    record.verdict = Trust::ContainerTrustName(report.state);
    record.keyId = report.keyId;
    record.trustedComment = report.trustedComment;
    record.problem = report.text;
}

// In this order, the first failure deciding: the file is read (a regular file of a container's size),
// the container passes the tool's checks, its signature (for a file) is trusted.
Exit LoadContainer(const std::string& file, const std::string& signature, IAppPlatform& platform,
                   CReporter& reporter, Container& container) {
    if (file.empty()) {
        Platform::ResourceData image;
        if (!platform.Desktop().Resources().Find(
                ProgramResource::kBinaryType, Platform::ResourceId(ProgramResource::kOSContainerId), image)) {
            reporter.Error("the program carries no OS container (its resource is missing)",
                           Exit::BadContainer);
            return Exit::BadContainer;
        }
        container.data = image.data;
        container.size = image.size;
    } else {
        std::string error;
        const Exit read = ReadContainerFile(file, container.fileBytes, error);
        if (read != Exit::Done) {
            reporter.Error(error, read);
            return read;
        }
        container.data = container.fileBytes.data();
        container.size = static_cast<std::uint32_t>(container.fileBytes.size());
    }
    container.read = true;
    container.record = DescribeContainer(file.empty() ? kCarriedName : file, container.data, container.size);
    if (!container.record.valid) {
        return Exit::BadContainer;
    }
    CheckTrust(file, signature, container);
    if (!container.record.signature.trusted) {
        return Exit::NotSigned;
    }
    return Exit::Done;
}

// The log's record of one update: what was installed, byte for byte, and who vouched for it.
std::string UpdateLogText(const UpdateRecord& update, const Container& container) {
    const SignatureRecord& signature = container.record.signature;
    return update.serial + " " + update.from + " -> " + update.to + ": " +
           (update.result == Exit::Done ? "verified" : std::string(ExitName(update.result))) + "; " +
           container.record.file + ", SHA-256 " + container.sha256 + ", " +
           (signature.carried ? std::string("carried by this program") : "signed by key " + signature.keyId);
}

Clock::time_point WaitDeadline(const Options& options) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.waitSeconds));
}

InstrumentRecord Describe(const CPoolInstrument& instrument, const Container& container) {
    InstrumentRecord record;
    const Brok::USB::DeviceInfo& info = instrument.port->GetDeviceInfo();
    record.port = instrument.path;
    record.serial = instrument.serial;
    record.product = std::string(wxString(info.product).utf8_str());
    record.running = std::string(CUpdateEngine::ImageTypeName(info.imageType).utf8_str());
    for (const int type : kListedImages) {
        ImageVersion image;
        image.image = std::string(CUpdateEngine::ImageTypeName(type).utf8_str());
        image.version = instrument.engine->GetInstrumentVersion(type);
        image.build = instrument.engine->GetInstrumentBuild(type);
        image.known =
            image.version != CUpdateEngine::kUnknownVersion || image.build != CUpdateEngine::kUnknownVersion;
        record.images.push_back(image);
    }
    record.osKnown = record.images.front().known;
    record.differs =
        record.osKnown && DiffersFromInstalled(container.record.version, container.record.build,
                                               record.images.front().version, record.images.front().build);
    return record;
}

// Waits for the bus to settle with at least one instrument, or until the wait is over.
Exit Discover(CCommandLoop& loop, CInstrumentPool& pool, const Options& options,
              const CInterrupts& interrupts, const std::function<bool()>& found) {
    const Clock::time_point deadline = WaitDeadline(options);
    loop.RunUntil([&] {
        if (interrupts.Count() > 0) {
            return true;
        }
        return pool.Settled() && (found() || !pool.OpenFailure().empty() || Clock::now() >= deadline);
    });
    if (interrupts.Count() > 0) {
        return Exit::Stopped;
    }
    if (found()) {
        return Exit::Done;
    }
    return pool.OpenFailure().empty() ? Exit::NoInstrument : Exit::CannotOpen;
}

// Said once the bus has settled, so that a bench with more instruments than the transport serves knows
// why some of them are missing.
void NoteSlotShortage(const CInstrumentPool& pool, CReporter& reporter) {
    const std::string shortage = pool.SlotShortage();
    if (!shortage.empty()) {
        reporter.Note(shortage);
    }
}

Exit ReportNotFound(Exit code, CInstrumentPool& pool, const Options& options, CReporter& reporter) {
    switch (code) {
    case Exit::CannotOpen:
        reporter.Error(pool.OpenFailure(), code);
        break;
    case Exit::NoInstrument: {
        std::string text = std::string("no ") + kProductName;
        if (options.serial) {
            text += " with serial number " + *options.serial;
        } else if (options.port) {
            text += " at port " + *options.port;
        }
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%g", options.waitSeconds);
        text += options.waitSeconds > 0 ? std::string(" was connected within ") + seconds + " s"
                                        : " is connected (--wait SECONDS waits for one)";
        reporter.Error(text, code);
        break;
    }
    case Exit::Stopped:
        reporter.Error("stopped by the user", code);
        break;
    case Exit::Done:
    case Exit::UpdateFailed:
    case Exit::Usage:
    case Exit::SeveralInstruments:
    case Exit::BadContainer:
    case Exit::NotSigned:
        break;
    }
    return code;
}

bool Chosen(const CPoolInstrument& instrument, const Options& options) {
    return (!options.serial || instrument.serial == *options.serial) &&
           (!options.port || instrument.path == *options.port);
}

bool Confirm(const InstrumentRecord& record, const std::string& to) {
    // The product and the serial are the instrument's own words: shown, never acted on by the terminal.
    std::fprintf(stderr, "Install OS %s into the %s with serial number %s (now %s)? [y/N] ", to.c_str(),
                 Platform::VisibleText(record.product).c_str(), Platform::VisibleText(record.serial).c_str(),
                 record.osKnown ? FormatOS(record.images.front().version, record.images.front().build).c_str()
                                : "unknown");
    std::fflush(stderr);
    std::string answer;
    std::getline(std::cin, answer);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

History::InstrumentFacts FactsOf(const InstrumentSnapshot& snapshot, const std::string& port) {
    return {snapshot.serial,  port,           snapshot.product, snapshot.hardwareVersion,
            snapshot.version, snapshot.build, snapshot.images};
}

History::ContainerFacts FactsOf(const Container& container, const Options& options) {
    History::ContainerFacts facts;
    facts.sha256 = container.sha256;
    facts.version = container.record.version;
    facts.build = container.record.build;
    if (!options.container.empty()) {
        facts.source = History::Source::File;
        const SignatureRecord& signature = container.record.signature;
        if (signature.trusted && !signature.carried) {
            facts.signer = signature.keyId;
        }
        std::error_code ignored;
        const std::filesystem::path absolute =
            std::filesystem::absolute(std::filesystem::u8path(options.container), ignored);
        facts.file = absolute.empty() ? options.container : absolute.u8string();
    }
    return facts;
}

History::Result HistoryResult(Exit code) {
    switch (code) {
    case Exit::Done:
        return History::Result::Verified;
    case Exit::Stopped:
        return History::Result::Stopped;
    case Exit::UpdateFailed:
    case Exit::Usage:
    case Exit::NoInstrument:
    case Exit::SeveralInstruments:
    case Exit::CannotOpen:
    case Exit::BadContainer:
    case Exit::NotSigned:
        break;
    }
    return History::Result::Failed;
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
        record.from =
            before.osKnown ? FormatOS(before.images.front().version, before.images.front().build) : "unknown";
        record.to = FormatOS(container.record.version, container.record.build);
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
                const int interrupts = m_interrupts.Count() - interruptsBefore;
                if (interrupts == 1 && !warned) {
                    m_reporter.Note(kStopWarning);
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
            break;
        case UpdateEnd::Failed:
            record.result = Exit::UpdateFailed;
            break;
        case UpdateEnd::Stopped:
            record.result = Exit::Stopped;
            record.text = "stopped by the user";
            break;
        }
        if (m_history != nullptr) {
            History::Outcome outcome;
            outcome.result = HistoryResult(record.result);
            outcome.status = instrument.progress.LastText();
            const InstrumentSnapshot after = ReportedOS(instrument.port->GetDeviceInfo());
            if (instrument.IsConnected()) {
                outcome.version = after.version;
                outcome.build = after.build;
                outcome.images = after.images;
            }
            m_history->End(outcome);
        }
        return record;
    }

    // The interrupts received by the time the update ended: the ones after it are for whatever follows.
    int InterruptsAtEnd() const { return m_interruptsAtEnd; }

private:
    CCommandLoop& m_loop;
    CInstrumentPool& m_pool;
    IAppPlatform& m_platform;
    CReporter& m_reporter;
    const CInterrupts& m_interrupts;
    History::CUpdateHistory* m_history;
    const Options& m_options;
    History::ContainerFacts m_containerFacts;
    int m_interruptsAtEnd = 0;
};

// The instrument to update, or why there is none.
Exit Choose(const std::vector<CPoolInstrument*>& candidates, CReporter& reporter, CPoolInstrument*& chosen) {
    if (candidates.size() > 1) {
        std::string text = std::to_string(candidates.size()) +
                           " instruments are connected; choose one with --serial or --port:";
        for (const CPoolInstrument* candidate : candidates) {
            text += "\n  serial " + candidate->serial + " at port " + candidate->path;
        }
        reporter.Error(text, Exit::SeveralInstruments);
        return Exit::SeveralInstruments;
    }
    chosen = candidates.front();
    return Exit::Done;
}

} // namespace

Exit RunCheck(const Options& options, IAppPlatform& platform, CReporter& reporter) {
    Container container;
    const Exit loaded = LoadContainer(options.file, options.signature, platform, reporter, container);
    if (!container.read) {
        return loaded;
    }
    reporter.Container(container.record);
    if (loaded == Exit::NotSigned) {
        reporter.Error(container.record.signature.problem, loaded);
    }
    return loaded;
}

Exit RunList(const Options& options, IAppPlatform& platform, CReporter& reporter) {
    Container container;
    const Exit loaded = LoadContainer("", "", platform, reporter, container);
    if (loaded != Exit::Done) {
        if (loaded == Exit::BadContainer && container.read) {
            reporter.Error("the carried OS container is invalid: " + container.record.problem, loaded);
        }
        return loaded;
    }
    CCommandLoop loop;
    CInstrumentPool pool(platform.Usb(), container.data, container.size);
    const CInterrupts none;
    const Exit found = Discover(loop, pool, options, none, [&] { return !pool.Ready().empty(); });
    NoteSlotShortage(pool, reporter);
    if (found != Exit::Done) {
        return ReportNotFound(found, pool, options, reporter);
    }
    for (const CPoolInstrument* instrument : pool.Ready()) {
        reporter.Instrument(Describe(*instrument, container));
    }
    return Exit::Done;
}

Exit RunUpdate(const Options& options, IAppPlatform& platform, CReporter& reporter,
               const CInterrupts& interrupts, History::CUpdateHistory* history) {
    Container container;
    const Exit loaded = LoadContainer(options.container, options.signature, platform, reporter, container);
    if (loaded != Exit::Done) {
        if (loaded == Exit::BadContainer && container.read) {
            reporter.Container(container.record);
            reporter.Error(
                container.record.file + " is not a valid OS container: " + container.record.problem, loaded);
        } else if (loaded == Exit::NotSigned) {
            reporter.Container(container.record);
            reporter.Error(container.record.signature.problem, loaded);
        }
        return loaded;
    }
    container.sha256 = Trust::Sha256Hex(container.data, container.size);
    // Made before the pool, so that it outlives the ports that write into it.
    Capture::CUsbCapture capture;
    capture.SetFailureReport(
        [](const std::string& text) { Diagnostics::Line("capture", wxString::FromUTF8(text)); });
    if (!options.record.empty()) {
        std::string error;
        if (!capture.Create(options.record, error)) {
            reporter.Error("cannot create the capture " + options.record + ": " + error, Exit::Usage);
            return Exit::Usage;
        }
    }
    History::ContainerFacts containerFacts;
    if (history != nullptr) {
        containerFacts = FactsOf(container, options);
    }
    CCommandLoop loop;
    CInstrumentPool pool(platform.Usb(), container.data, container.size);
    if (!options.record.empty()) {
        pool.Record(capture);
    }
    std::vector<UpdateRecord> done;
    // With --repeat: the serial number of the instrument just updated, until it has left the bus.
    std::optional<std::string> leaving;
    const auto candidates = [&] {
        std::vector<CPoolInstrument*> chosen;
        for (CPoolInstrument* instrument : pool.Ready()) {
            if (Chosen(*instrument, options) && (!leaving || instrument->serial != *leaving)) {
                chosen.push_back(instrument);
            }
        }
        return chosen;
    };
    const auto finish = [&](Exit code) {
        if (options.repeat) {
            reporter.Summary(done);
            // A bench that updated nothing ends with the status of why, as a single update would.
            if (code == Exit::Stopped || done.empty()) {
                return code;
            }
            for (const UpdateRecord& record : done) {
                if (record.result != Exit::Done) {
                    return record.result;
                }
            }
            return Exit::Done;
        }
        return code;
    };

    // The interrupts that have had their effect: one that comes between an update's end and the next
    // wait is the user ending the bench, never lost.
    std::optional<int> interruptsHandled;
    for (;;) {
        Options wait = options;
        if (options.repeat && !done.empty()) {
            reporter.Note("Waiting for the next instrument (Ctrl+C ends the bench)...");
            wait.waitSeconds = 0;
        }
        const int interruptsBefore = interruptsHandled ? *interruptsHandled : interrupts.Count();
        const Clock::time_point deadline = WaitDeadline(wait);
        loop.RunUntil([&] {
            for (const std::string& serial : pool.TakeDepartures()) {
                if (leaving && serial == *leaving) {
                    leaving.reset();
                }
            }
            if (interrupts.Count() > interruptsBefore) {
                return true;
            }
            const bool waitForever = options.repeat && !done.empty();
            return pool.Settled() && (!candidates().empty() || !pool.OpenFailure().empty() ||
                                      (!waitForever && Clock::now() >= deadline));
        });
        if (interrupts.Count() > interruptsBefore) {
            if (!options.repeat || done.empty()) {
                ReportNotFound(Exit::Stopped, pool, options, reporter);
            }
            return finish(options.repeat && !done.empty() ? Exit::Done : Exit::Stopped);
        }
        const std::vector<CPoolInstrument*> found = candidates();
        NoteSlotShortage(pool, reporter);
        if (found.empty()) {
            const Exit code = pool.OpenFailure().empty() ? Exit::NoInstrument : Exit::CannotOpen;
            ReportNotFound(code, pool, options, reporter);
            return finish(code);
        }
        CPoolInstrument* chosen = nullptr;
        const Exit choice = Choose(found, reporter, chosen);
        if (choice != Exit::Done) {
            return finish(choice);
        }
        const InstrumentRecord record = Describe(*chosen, container);
        reporter.Instrument(record);
        if (!options.container.empty() && record.osKnown &&
            IsOlderOS(container.record.version, container.record.build, record.images.front().version,
                      record.images.front().build) &&
            !options.allowOlder) {
            reporter.Error(container.record.file + " holds OS " +
                               FormatOS(container.record.version, container.record.build) +
                               ", older than the installed " +
                               FormatOS(record.images.front().version, record.images.front().build) +
                               "; --allow-older installs it all the same",
                           Exit::BadContainer);
            return finish(Exit::BadContainer);
        }
        // A script, a pipe or a JSON reader has nobody to answer: the question is asked of a person only.
        if (!options.yes && !options.json && IsTerminal(stdin) && IsTerminal(stdout) &&
            !Confirm(record, FormatOS(container.record.version, container.record.build))) {
            reporter.Error("not confirmed; nothing was changed", Exit::Stopped);
            return finish(Exit::Stopped);
        }
        CUpdateRun run(loop, pool, platform, reporter, interrupts, history, options);
        run.SetContainerFacts(containerFacts);
        const UpdateRecord result = run.Run(*chosen, container);
        interruptsHandled = run.InterruptsAtEnd();
        Diagnostics::Line("update", wxString::FromUTF8(UpdateLogText(result, container)));
        reporter.Updated(result);
        done.push_back(result);
        if (result.result == Exit::Stopped) {
            reporter.Error(result.text, Exit::Stopped);
            return finish(Exit::Stopped);
        }
        if (!options.repeat) {
            if (result.result != Exit::Done) {
                reporter.Error(result.text, result.result);
            }
            return result.result;
        }
        leaving = result.serial;
        pool.KeepWaiting(true);
    }
}

} // namespace Cli
