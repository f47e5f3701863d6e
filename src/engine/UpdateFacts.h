#pragma once
// What an update's record says of the instrument, taken from the engine and the port's description of the
// device: for the history that the window and the command line keep alike.
#include "engine/UpdateEngine.h"

#include "brok/USB/DeviceInfo.h"

#include <cstdint>
#include <optional>
#include <string>

struct InstrumentSnapshot {
    std::string serial;
    std::string product;
    std::optional<std::int64_t> hardwareVersion;
    // The running OS's version and build: the engine's reading of its OS image, else the device's own
    // report while it runs its OS.
    std::optional<std::int64_t> version;
    std::optional<std::int64_t> build;
    // Every image whose version is known, as the tool shows them: "OS v1.43, build 12; Boot v1.00".
    std::string images;
};

// The instrument as it is now; a device without a description gives empty texts and unknown numbers.
InstrumentSnapshot TakeSnapshot(const CUpdateEngine& engine, const Brok::USB::DeviceInfo& info);
// The OS the device reports of itself (vendor requests 4 and 5) while it runs its OS, for the end of an
// update; empty when it runs another image or is not there.
InstrumentSnapshot ReportedOS(const Brok::USB::DeviceInfo& info);

// UTF-8 of a device's text.
std::string Utf8(const std::wstring& text);
