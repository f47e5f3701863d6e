// What a virtual Velmar Kesto 4 is when it is switched on: its USB identity, its stored images, the
// image it runs, its update area, its display and how long its firmware takes for each step.
// Settings are fixed for the life of one CInstrument; faults (Faults.h) may be changed at any time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace KestoSim {

// Image types as the control protocol numbers them.
enum class ImageType : std::uint32_t {
    OS = 0,
    TP = 1,
    Reserved1 = 2,
    Reserved2 = 3,
    Update = 4,
    Boot = 5,
};
constexpr std::uint32_t kImageTypeCount = 6;
constexpr std::uint32_t ToNumber(ImageType type) {
    return static_cast<std::uint32_t>(type);
}

// CRpyVersionSpec status: 0 the version is known, 3 the instrument cannot report it.
constexpr std::uint32_t kVersionKnown = 0;
constexpr std::uint32_t kVersionUnknown = 3;

// One stored image as the instrument reports it. Version is the OS version × 100 (144 is 1.44).
struct StoredImage {
    std::uint16_t version = 0xFFFF;
    std::uint16_t build = 0xFFFF;
    std::uint32_t status = kVersionUnknown;
};

// USB identity and the answers to the vendor requests.
struct Identity {
    Identity(); // the maker's vendor id and company name, product id 46, "Velmar Kesto 4"

    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t deviceRelease = 0x0100; // bcdDevice of the device descriptor
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::uint16_t hardwareVersion = 3;    // vendor request 1
    std::uint16_t buildKind = 0;          // vendor request 3: 0 Release, 1 Debug, 2 Checked
    std::uint16_t value0 = 0x0001;        // vendor request 0 (stored by the tool, never used)
    std::uint16_t interfaceKind = 0;      // vendor request 9 to the interface: 0 main, 1 trace, 2 DSP monitor
    std::string interfaceText;            // vendor request 6 to the interface
    std::uint32_t maxMessageSize = 49152; // vendor request 8: largest frame accepted; larger ones are dropped
    bool interruptPipe = true;            // false: the interface lacks its interrupt-in endpoint
};

// The flash region that receives the OS container (CRpyInfo block 0, entry 0).
struct FlashGeometry {
    std::uint32_t address = 0x00400000;
    std::uint32_t sectorCount = 96;
    std::uint32_t sectorSize = 0x10000; // 96 × 64 KiB = 6 MiB
};

// One entry of the display's CRpyInfo: three byte values. A first value of 0 is a text element; the
// second value of the first entry above 1 asks the tool for the alternative progress form.
struct DisplayElement {
    std::uint8_t kind = 0;
    std::uint8_t value1 = 0;
    std::uint8_t value2 = 0;
};

struct DisplaySettings {
    bool present = true; // false: protocol 6 is not offered and display frames are not answered
    // The display protocol version it offers (0 ... 255). Display frames are answered only when it is 1,
    // the version of the project's display messages.
    std::uint32_t protocolVersion = 1;
    // Up to 8 entries are reported; the default is one 32-character text line and one progress bar.
    std::vector<DisplayElement> elements{{0, 1, 32}, {1, 2, 100}};
};

// How long the firmware takes. All zero by default (tests); Demo() gives realistic figures.
struct Timings {
    std::chrono::milliseconds reply{0};          // before every reply
    std::chrono::milliseconds erasePerSector{0}; // added to the reply to CReqErase
    std::chrono::milliseconds writePerBlock{0};  // added to the reply to CReqXfrData
    std::chrono::milliseconds rebootLeave{0};    // from CReqReboot until the instrument leaves the bus
    std::chrono::milliseconds rebootReturn{0};   // off the bus during a reboot
    std::chrono::milliseconds install{0}; // added to the reboot into the OS when a container is checked

    static Timings Demo();
};

struct Settings {
    Settings(); // an instrument with OS 1.43 that runs its OS and offers every protocol

    Identity identity;
    // Indexed by ImageType; Reserved1 and Reserved2 are never reported.
    std::array<StoredImage, kImageTypeCount> images;
    ImageType runningImage = ImageType::OS;
    std::uint32_t itProtocolVersion = 3; // version of protocol 2 offered by the update image: 0 ... 4
    FlashGeometry flash;
    DisplaySettings display;
    Timings timings;
};

// Settings that no instrument can have; the text names the setting and the value.
class XInvalidSettings : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The largest update area the model keeps in memory.
constexpr std::uint64_t kMaxFlashBytes = 256ull * 1024 * 1024;

// Throws XInvalidSettings for an image-transfer version above 4, a running image other than the OS or
// the update image, an empty update area, one beyond the 32-bit address space or above kMaxFlashBytes.
void Validate(const Settings& settings);

} // namespace KestoSim
