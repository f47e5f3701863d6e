/*
 * Carries out check, list and update over one shared path: LoadContainer fetches, validates and
 * vouches for the container, and no instrument pool is made unless it returns Done. List then
 * waits in Discover and compares the ready instruments with the carried container, while update
 * hashes the container, prepares capture and history facts and hands over to CUpdateBench.
 * Failures travel as Exit codes, and container.read tells callers whether LoadContainer has
 * already reported one. What the pool and the bench refer to is declared before them, so that it
 * outlives them.
 */
#include "cli/Commands.h"

#include "ProgramResources.h"
#include "cli/CommandLoop.h"
#include "cli/CommandSupport.h"
#include "cli/ContainerFile.h"
#include "cli/InstrumentPool.h"
#include "cli/Interrupts.h"
#include "cli/OsOrder.h"
#include "cli/UpdateBench.h"
#include "engine/UpdateEngine.h"
#include "log/Diagnostics.h"
#include "log/UpdateHistory.h"
#include "tool/AppPlatform.h"
#include "tool/Application.h"
#include "trust/ContainerSignature.h"
#include "trust/Sha256.h"
#include "trust/TrustedKeys.h"

#include "platform/Desktop.h"
#include "platform/Resources.h"
#include "platform/UsbPlatform.h"
#include "platform/CatalogMark.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <tarn/BinFile.h>

namespace Cli {

namespace {

constexpr const char* kCarriedName = VK_CATALOG_TEXT("(carried OS)");
// The images the engine reads, in its order.
constexpr int kListedImages[] = {0, 5, 4, 1};

// Who vouches for a valid container: the program for its own, a signature by a compiled-in key whose
// trusted comment names this container for a file.
void CheckTrust(const std::string& file, const std::string& signaturePath, Container& container) {
    SignatureRecord& record = container.record.signature;
    record.checked = true;
    // The carried container returns here, so no signature file is looked for and the key fields
    // keep their defaults.
    if (file.empty()) {
        record.carried = true;
        record.trusted = true;
        record.verdict = Trust::ContainerTrustName(Trust::ContainerTrust::Carried);
        return;
    }
    // Without an explicit signature path, the default one is derived from the container's own
    // path.
    const Trust::SignatureFile signature =
        Trust::ReadSignatureFile(signaturePath.empty() ? Trust::DefaultSignaturePath(file) : signaturePath);
    const Trust::ContainerTrustReport report = Trust::CheckContainerSignature(
        container.data, container.size, static_cast<std::uint16_t>(container.record.version),
        static_cast<std::uint16_t>(container.record.build), file, signature, Trust::CompiledKeys());
    record.file = signature.name;
    // Only Verified counts as trusted; any other state leaves its text in record.problem, which
    // the commands report with NotSigned.
    record.trusted = report.state == Trust::ContainerTrust::Verified;
    record.verdict = Trust::ContainerTrustName(report.state);
    record.keyId = report.keyId;
    record.trustedComment = report.trustedComment;
    record.problem = report.text;
}

// The instrument the options choose and the wait, the parts of the texts that name them.
struct Wanted {
    std::string what;    // the serial number or the port
    std::string seconds; // the wait's seconds, "%g"
};

// The serial number wins when both it and a port are set, and with neither the first text is
// empty. "%g" drops needless zeros: 30.0 becomes "30" and 0.5 stays "0.5".
Wanted WantedBy(const Options& options) {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g", options.waitSeconds);
    return {options.serial ? *options.serial : options.port ? *options.port : std::string(), seconds};
}

// Waits for the bus to settle with at least one instrument, or until the wait is over.
Exit Discover(CCommandLoop& loop, CInstrumentPool& pool, const Options& options, CReporter& reporter,
              const CInterrupts& interrupts, const std::function<bool()>& found) {
    // The deadline is tested inside the condition, not given to RunUntil, so that a bus still
    // settling when it passes is not cut off. With a wait of 0 it has passed at once, and the
    // first look at a settled pool decides.
    const Clock::time_point deadline = WaitDeadline(options);
    bool announced = false;
    loop.RunUntil([&] {
        // Looked at first, so that an interrupt ends the wait even while the pool has not settled.
        if (interrupts.Count() > 0) {
            return true;
        }
        // Announced once, and only when there is really something to wait for: the bus has
        // settled, nothing suitable was found and no instrument failed to open.
        if (!announced && options.waitSeconds > 0 && pool.Settled() && !found() &&
            pool.OpenFailure().empty()) {
            announced = true;
            reporter.Note(WaitingFor(options));
        }
        // A failure to open ends the wait early, since the command then has something definite to
        // report.
        return pool.Settled() && (found() || !pool.OpenFailure().empty() || Clock::now() >= deadline);
    });
    // The loop says only that the wait is over, so the reason is worked out again here. An
    // interrupt outranks a found instrument, and a found instrument outranks another one that
    // could not be opened.
    if (interrupts.Count() > 0) {
        return Exit::Stopped;
    }
    if (found()) {
        return Exit::Done;
    }
    return pool.OpenFailure().empty() ? Exit::NoInstrument : Exit::CannotOpen;
}

// For the carried container only the hash, version and build are filled in; source, file and
// signer keep their defaults.
History::ContainerFacts FactsOf(const Container& container, const Options& options) {
    History::ContainerFacts facts;
    facts.sha256 = container.sha256;
    facts.version = container.record.version;
    facts.build = container.record.build;
    if (!options.container.empty()) {
        facts.source = History::Source::File;
        const SignatureRecord& signature = container.record.signature;
        // A signer is recorded only when a key really vouched for the file.
        if (signature.trusted && !signature.carried) {
            facts.signer = signature.keyId;
        }
        std::error_code ignored;
        const std::filesystem::path absolute =
            std::filesystem::absolute(std::filesystem::u8path(options.container), ignored);
        // The history keeps a full path, since a relative one would lose its meaning in another
        // working directory. The error_code overload yields an empty path on failure, and the name
        // as typed is kept then.
        facts.file = absolute.empty() ? options.container : absolute.u8string();
    }
    return facts;
}

} // namespace

Exit LoadContainer(const std::string& file, const std::string& signature, IAppPlatform& platform,
                   CReporter& reporter, Container& container) {
    if (file.empty()) {
        Platform::ResourceData image;
        if (!platform.Desktop().Resources().Find(
                ProgramResource::kBinaryType, Platform::ResourceId(ProgramResource::kOSContainerId), image)) {
            reporter.Error(VK_CATALOG_TEXT("the program carries no OS container (its resource is missing)"),
                           Exit::BadContainer);
            // container.read is still false here, which tells the caller that this BadContainer
            // has already been reported.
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
        // data points into fileBytes, so that vector must not be changed while the container is in
        // use, and a copy of the struct would still point into the original's bytes.
        container.data = container.fileBytes.data();
        container.size = static_cast<std::uint32_t>(container.fileBytes.size());
    }
    // From here on failures are described in the record but not reported: the caller does that, in
    // the form its command needs.
    container.read = true;
    container.record = DescribeContainer(file.empty() ? kCarriedName : file, container.data, container.size);
    // Returning before CheckTrust leaves an invalid container without a verdict; the signature
    // check needs the version and build that were read from it.
    if (!container.record.valid) {
        return Exit::BadContainer;
    }
    CheckTrust(file, signature, container);
    if (file.empty()) {
        // Read whole by the checks, then only by an update: the carried container's memory goes back to
        // the system until then (its bytes stay valid, read again from the program file).
        platform.Desktop().Resources().Release(Platform::ResourceData{container.data, container.size});
    }
    if (!container.record.signature.trusted) {
        return Exit::NotSigned;
    }
    return Exit::Done;
}

std::string UpdateLogText(const UpdateRecord& update, const Container& container) {
    const SignatureRecord& signature = container.record.signature;
    // Gives a line such as "SERIAL FROM -> TO: verified; FILE, SHA-256 HASH, carried by this
    // program". Any result but Done is named by its exit name instead of "verified". The last part
    // does not look at trusted: it relies on LoadContainer having refused an untrusted container
    // earlier.
    return update.serial + " " + update.from + " -> " + update.to + ": " +
           (update.result == Exit::Done ? "verified" : std::string(ExitName(update.result))) + "; " +
           container.record.file + ", SHA-256 " + container.sha256 + ", " +
           (signature.carried ? std::string("carried by this program") : "signed by key " + signature.keyId);
}

std::string WaitingFor(const Options& options) {
    const Wanted wanted = WantedBy(options);
    // The order must match the numbered placeholders: seconds, product, choice. The form without a
    // serial number or port simply leaves the third part unused.
    const std::vector<std::string> parts{wanted.seconds, kProductName, wanted.what};
    return options.serial
               ? Catalog::Filled(
                     // TRANSLATORS: %1$s is a number of seconds, %2$s the product's name, %3$s a serial
                     // number or a port.
                     VK_CATALOG_TEXT("Waiting up to %1$s s for a %2$s with serial number %3$s..."), parts)
           : options.port
               ? Catalog::Filled(VK_CATALOG_TEXT("Waiting up to %1$s s for a %2$s at port %3$s..."), parts)
               : Catalog::Filled(VK_CATALOG_TEXT("Waiting up to %1$s s for a %2$s..."), parts);
}

Clock::time_point WaitDeadline(const Options& options) {
    // Goes through a duration in double so that fractions survive: 0.5 becomes half a second,
    // where a cast to whole seconds would make it 0.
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
        // Either number is enough to make an image known; it counts as unknown only when both
        // version and build are.
        image.known =
            image.version != CUpdateEngine::kUnknownVersion || image.build != CUpdateEngine::kUnknownVersion;
        record.images.push_back(image);
    }
    // front() is image type 0, the first entry of kListedImages. Reordering that list would make
    // osKnown and differs speak of another image.
    record.osKnown = record.images.front().known;
    // An instrument whose version could not be read is not reported as differing; osKnown tells
    // the two cases apart.
    record.differs =
        record.osKnown && DiffersFromInstalled(container.record.version, container.record.build,
                                               record.images.front().version, record.images.front().build);
    return record;
}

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
        // Here the seconds come last, unlike in WaitingFor. Without a serial number or port the
        // empty text is left out, so that %2$s in the shortest form is the seconds; the forms
        // without a wait leave the seconds unused.
        const Wanted wanted = WantedBy(options);
        // The instrument's serial number or port, where one is chosen, and the wait.
        const std::vector<std::string> parts =
            options.serial || options.port
                ? std::vector<std::string>{kProductName, wanted.what, wanted.seconds}
                : std::vector<std::string>{kProductName, wanted.seconds};
        const char* format =
            options.waitSeconds > 0
                ? (options.serial
                       // TRANSLATORS: %1$s is the product's name, %2$s a serial number or a port, %3$s a
                       // number of seconds.
                       ? VK_CATALOG_TEXT("no %1$s with serial number %2$s was connected within %3$s s")
                       : options.port ? VK_CATALOG_TEXT("no %1$s at port %2$s was connected within %3$s s")
                                      : VK_CATALOG_TEXT("no %1$s was connected within %2$s s"))
                : (options.serial
                       ? VK_CATALOG_TEXT(
                             "no %1$s with serial number %2$s is connected (--wait SECONDS waits for one)")
                   : options.port
                       ? VK_CATALOG_TEXT("no %1$s at port %2$s is connected (--wait SECONDS waits for one)")
                       : VK_CATALOG_TEXT("no %1$s is connected (--wait SECONDS waits for one)"));
        reporter.Error(Catalog::Filled(format, parts), code);
        break;
    }
    case Exit::Stopped:
        reporter.Error(VK_CATALOG_TEXT("stopped by the user"), code);
        break;
    // These codes are returned without a report. They are listed instead of caught by a default,
    // so that a compiler can warn when a new Exit value is not handled.
    case Exit::Done:
    case Exit::UpdateFailed:
    case Exit::Usage:
    case Exit::SeveralInstruments:
    case Exit::BadContainer:
    case Exit::NotSigned:
    case Exit::DriverNotInstalled:
    case Exit::NotStarted:
        break;
    }
    return code;
}

Exit RunCheck(const Options& options, IAppPlatform& platform, CReporter& reporter) {
    Container container;
    const Exit loaded = LoadContainer(options.file, options.signature, platform, reporter, container);
    // Nothing was read, so there is no record to show, and LoadContainer has already given the
    // reason.
    if (!container.read) {
        return loaded;
    }
    reporter.Container(container.record);
    // A missing or untrusted signature gets an error line besides the record; for an invalid
    // container the record alone goes out, and the exit code carries the failure.
    if (loaded == Exit::NotSigned) {
        reporter.Error(container.record.signature.problem, loaded);
    }
    return loaded;
}

Exit RunList(const Options& options, IAppPlatform& platform, CReporter& reporter) {
    Container container;
    const Exit loaded = LoadContainer("", "", platform, reporter, container);
    if (loaded != Exit::Done) {
        // With read false the missing resource has been reported already; a second error here
        // would repeat it.
        if (loaded == Exit::BadContainer && container.read) {
            reporter.Error(Catalog::Filled(VK_CATALOG_TEXT("the carried OS container is invalid: %s"),
                                           {container.record.problem}),
                           loaded);
        }
        return loaded;
    }
    CCommandLoop loop;
    CInstrumentPool pool(platform.Usb(), container.data, container.size);
    const CInterrupts none;
    // One ready instrument is enough to end the wait once the bus has settled; the loop below then
    // lists whatever is ready at that moment.
    const Exit found = Discover(loop, pool, options, reporter, none, [&] { return !pool.Ready().empty(); });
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
            reporter.Error(Catalog::Filled(VK_CATALOG_TEXT("%1$s is not a valid OS container: %2$s"),
                                           {container.record.file, container.record.problem}),
                           loaded);
        } else if (loaded == Exit::NotSigned) {
            // The record comes first, so that the reader sees which container the error is about.
            // A file that could not be read takes neither branch, as it has its report.
            reporter.Container(container.record);
            reporter.Error(container.record.signature.problem, loaded);
        }
        return loaded;
    }
    // Hashed only once the container is accepted, and before FactsOf, which copies the hash into
    // the history's facts.
    container.sha256 = Trust::Sha256Hex(container.data, container.size);
    // Made before the pool, so that it outlives the ports that write into it.
    Capture::CUsbCapture capture;
    capture.SetFailureReport(
        [](const std::string& text) { Diagnostics::Line("capture", wxString::FromUTF8(text)); });
    if (!options.record.empty()) {
        std::string error;
        // The capture file is created before the pool, so a path that cannot be written ends the
        // command before an update can begin.
        if (!capture.Create(options.record, error)) {
            reporter.Error(Catalog::Filled(VK_CATALOG_TEXT("cannot create the capture %1$s: %2$s"),
                                           {options.record, error}),
                           Exit::Usage);
            return Exit::Usage;
        }
    }
    History::ContainerFacts containerFacts;
    if (history != nullptr) {
        containerFacts = FactsOf(container, options);
    }
    CCommandLoop loop;
    // The pool gets a bare pointer to the container's bytes, so container has to stay declared
    // ahead of it.
    CInstrumentPool pool(platform.Usb(), container.data, container.size);
    if (!options.record.empty()) {
        pool.Record(capture);
    }
    // Declared last and so destroyed first, while the loop, pool and capture still exist. history
    // may be null, and containerFacts is then left empty.
    CUpdateBench bench(
        CUpdateBench::Parts{loop, pool, platform, reporter, interrupts, history, containerFacts}, options,
        container);
    return bench.Run();
}

} // namespace Cli
