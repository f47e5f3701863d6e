/*
 * Gathers the serial, product, versions and image list of one instrument into an
 * InstrumentSnapshot. ReportedOS fills it from the device description alone; TakeSnapshot starts
 * from that result and overwrites the OS numbers and the image list where the engine knows a
 * version. Numbers without a source stay unset.
 */
#include "engine/UpdateFacts.h"

#include <wx/string.h>

namespace {

constexpr std::uint16_t kUnknown = 0xFFFF;
constexpr int kImageOS = 0;
// The images a record names, in the order the window's details name them.
constexpr int kRecordedImages[] = {0, 5, 4, 1};

std::string Shown(int type, int version, int build) {
    return std::string(CUpdateEngine::ImageTypeName(type).utf8_str()) + " " +
           std::string(CUpdateEngine::FormatVersion(version, build).utf8_str());
}

} // namespace

std::string Utf8(const std::wstring& text) {
    return std::string(wxString(text).utf8_str());
}

InstrumentSnapshot ReportedOS(const Brok::USB::DeviceInfo& info) {
    InstrumentSnapshot snapshot;
    snapshot.serial = Utf8(info.serial);
    snapshot.product = Utf8(info.product);
    if (info.hardwareVersion != kUnknown && info.productId != kUnknown) {
        snapshot.hardwareVersion = info.hardwareVersion;
    }
    // The description's version belongs to whichever image is running, so it counts as the OS only
    // for image type 0; a device running image 5 gets no version here.
    if (info.imageType == kImageOS && info.version != kUnknown && info.productId != kUnknown) {
        snapshot.version = info.version;
        snapshot.build = info.build;
        snapshot.images = Shown(kImageOS, info.version, info.build);
    }
    return snapshot;
}

InstrumentSnapshot TakeSnapshot(const CUpdateEngine& engine, const Brok::USB::DeviceInfo& info) {
    InstrumentSnapshot snapshot = ReportedOS(info);
    if (engine.GetInstrumentVersion(kImageOS) != CUpdateEngine::kUnknownVersion) {
        snapshot.version = engine.GetInstrumentVersion(kImageOS);
        snapshot.build = engine.GetInstrumentBuild(kImageOS);
    }
    std::string images;
    for (const int type : kRecordedImages) {
        const int version = engine.GetInstrumentVersion(type);
        if (version == CUpdateEngine::kUnknownVersion) {
            continue;
        }
        // The separator goes before each entry but the first, so a skipped image leaves no stray
        // "; ".
        images += (images.empty() ? "" : "; ") + Shown(type, version, engine.GetInstrumentBuild(type));
    }
    if (!images.empty()) {
        snapshot.images = images;
    }
    return snapshot;
}
